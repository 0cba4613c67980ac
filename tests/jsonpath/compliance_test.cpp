// Runs the public JSONPath compliance suite, one test per case.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/json.h"
#include "jsonpath/case_support.h"
#include "jsonpath/jsonpath.h"

namespace agent::jsonpath {
namespace {

using namespace testing_support;

// Set by the build to the suite's cts.json, or empty when the build did not find it.
const std::string kSuitePath = AGENT_JSONPATH_CTS;
const char* const kNotConfigured =
    "the JSONPath compliance suite was not found at configure time; "
    "set AGENT_JSONPATH_CTS to its cts.json";

struct ComplianceCase {
  std::string test_name;
  std::string title;
  std::string selector;
  bool invalid = false;
  json::Value document;
  /// Every acceptable node list; several when object member order leaves the order open.
  std::vector<json::Value> results;
  /// Set on the single stand-in case when the suite cannot be loaded.
  std::string load_error;
  /// Set on the stand-in case when the build found no suite to load.
  bool not_configured = false;
};

std::vector<ComplianceCase> LoadFailure(std::string error) {
  ComplianceCase failed;
  failed.test_name = "suite_not_loaded";
  failed.load_error = std::move(error);
  return {std::move(failed)};
}

std::vector<ComplianceCase> LoadSuite() {
  if (kSuitePath.empty()) {
    auto missing = LoadFailure(kNotConfigured);
    missing.front().not_configured = true;
    return missing;
  }
  const auto text = ReadFile(kSuitePath);
  if (!text) return LoadFailure("cannot read the compliance suite at " + kSuitePath);
  auto suite = json::Parse(*text);
  if (!suite) return LoadFailure(suite.error().message());
  const json::Value* tests = suite->Find("tests");
  if (tests == nullptr || !tests->IsList())
    return LoadFailure("no \"tests\" list in " + kSuitePath);
  std::vector<ComplianceCase> cases;
  for (const json::Value& test : *tests->AsList()) {
    ComplianceCase c;
    const json::Value* name = test.Find("name");
    const json::Value* selector = test.Find("selector");
    if (name == nullptr || !name->IsString() || selector == nullptr || !selector->IsString()) {
      return LoadFailure(fmt::format("case {} lacks a name or selector", cases.size()));
    }
    c.title = *name->AsString();
    c.test_name = fmt::format("{:03}_{}", cases.size(), TestName(c.title));
    c.selector = *selector->AsString();
    const json::Value* invalid = test.Find("invalid_selector");
    c.invalid = invalid != nullptr && invalid->AsBool() != nullptr && *invalid->AsBool();
    if (const json::Value* document = test.Find("document")) c.document = *document;
    if (const json::Value* result = test.Find("result")) c.results.push_back(*result);
    if (const json::Value* results = test.Find("results");
        results != nullptr && results->IsList()) {
      c.results.insert(c.results.end(), results->AsList()->begin(), results->AsList()->end());
    }
    if (!c.invalid && c.results.empty()) {
      return LoadFailure(
          fmt::format("case '{}' has neither results nor invalid_selector", c.title));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

void PrintTo(const ComplianceCase& c, std::ostream* os) { *os << c.title << ": " << c.selector; }

class Compliance : public ::testing::TestWithParam<ComplianceCase> {};

TEST_P(Compliance, Case) {
  const ComplianceCase& c = GetParam();
  if (c.not_configured) GTEST_SKIP() << c.load_error;
  ASSERT_TRUE(c.load_error.empty()) << c.load_error;
  SCOPED_TRACE(c.title + ": " + c.selector);
  auto query = Compile(c.selector);
  if (c.invalid) {
    EXPECT_FALSE(query) << "an invalid selector compiled";
    return;
  }
  ASSERT_TRUE(query) << query.error().message();
  const json::Value actual(Values(query->Select(c.document)));
  // Our maps iterate in key order, which is one of the member orders the suite allows; where
  // the suite lists several acceptable orders, any of them passes.
  const bool matched = std::find(c.results.begin(), c.results.end(), actual) != c.results.end();
  std::string expected;
  for (const json::Value& result : c.results) expected += "\n  " + json::Encode(result);
  EXPECT_TRUE(matched) << "got " << json::Encode(actual) << "\nwant one of:" << expected;
}

INSTANTIATE_TEST_SUITE_P(Cts, Compliance, ::testing::ValuesIn(LoadSuite()),
                         [](const ::testing::TestParamInfo<ComplianceCase>& param) {
                           return param.param.test_name;
                         });

TEST(ComplianceSuite, HasEveryCase) {
  const auto cases = LoadSuite();
  if (cases.front().not_configured) GTEST_SKIP() << kNotConfigured;
  ASSERT_EQ(cases.size(), 703u) << (cases.empty() ? "" : cases.front().load_error);
}

}  // namespace
}  // namespace agent::jsonpath
