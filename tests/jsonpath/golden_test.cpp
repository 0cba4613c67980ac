// Runs the golden JSONPath cases in cases/*.txt, one test per case.
//
// A case file holds blocks separated by blank lines; lines starting with '#' are comments.
// Each block has "name:", "path:" (raw text, or a JSON string when it starts with a quote, for
// paths with edge blanks or escapes) and either "document:" with "nodes:" (JSON, the expected
// values in order) or "error:" (the exact error text of Compile).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "json/json.h"
#include "jsonpath/case_support.h"
#include "jsonpath/jsonpath.h"

namespace agent::jsonpath {
namespace {

using namespace testing_support;

const std::string kCaseDir = AGENT_SOURCE_DIR "/tests/jsonpath/cases";

struct GoldenCase {
  std::string test_name;
  std::string origin;
  std::string path;
  json::Value document;
  std::optional<json::Value> nodes;
  std::optional<std::string> error;
  /// Set when the block itself is malformed, so that the mistake fails loudly.
  std::string load_error;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Fills one field of `c` from a "key: value" line; an error text when the line is not valid.
std::string SetField(GoldenCase& c, std::string_view key, std::string_view value) {
  const auto parse = [&]() -> std::optional<json::Value> {
    auto parsed = json::Parse(value);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  };
  if (key == "name") {
    c.test_name = TestName(value);
  } else if (key == "path") {
    if (!value.empty() && value.front() == '"') {
      auto text = parse();
      if (!text || !text->IsString()) return "path is not a JSON string";
      c.path = *text->AsString();
    } else {
      c.path = value;
    }
  } else if (key == "document" || key == "nodes") {
    auto parsed = parse();
    if (!parsed) return fmt::format("{} is not JSON", key);
    (key == "document" ? c.document : c.nodes.emplace()) = std::move(*parsed);
  } else if (key == "error") {
    c.error = std::string(value);
  } else {
    return fmt::format("unknown key '{}'", key);
  }
  return "";
}

void Finish(GoldenCase& c, const std::string& stem, std::vector<GoldenCase>& out) {
  if (c.load_error.empty()) {
    if (c.test_name.empty()) c.load_error = "case without a name";
    if (c.nodes.has_value() == c.error.has_value()) c.load_error = "case needs nodes or error";
  }
  c.test_name = stem + "_" + (c.test_name.empty() ? std::to_string(out.size()) : c.test_name);
  out.push_back(std::move(c));
}

void LoadFile(const std::filesystem::path& file, std::vector<GoldenCase>& out) {
  const std::string stem = TestName(file.stem().string());
  const auto text = ReadFile(file.string());
  if (!text) {
    out.push_back(GoldenCase{.test_name = stem, .load_error = "cannot read " + file.string()});
    return;
  }
  GoldenCase current;
  bool open = false;
  std::size_t line_no = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t eol = rest.find('\n');
    const std::string_view line = Trim(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    ++line_no;
    if (!line.empty() && line.front() == '#') continue;
    if (line.empty()) {
      if (open) Finish(current, stem, out);
      current = GoldenCase{};
      open = false;
      continue;
    }
    if (!open) current.origin = fmt::format("{}:{}", file.filename().string(), line_no);
    open = true;
    const std::size_t colon = line.find(':');
    const std::string problem =
        colon == std::string_view::npos
            ? "line without 'key:'"
            : SetField(current, line.substr(0, colon), Trim(line.substr(colon + 1)));
    if (!problem.empty() && current.load_error.empty()) {
      current.load_error = fmt::format("line {}: {}", line_no, problem);
    }
  }
  if (open) Finish(current, stem, out);
}

std::vector<GoldenCase> LoadCases() {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kCaseDir, ec)) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<GoldenCase> cases;
  for (const auto& file : files) LoadFile(file, cases);
  if (cases.empty()) {
    cases.push_back(GoldenCase{.test_name = "no_cases", .load_error = "no cases in " + kCaseDir});
  }
  return cases;
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.origin << ": " << c.path; }

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, Case) {
  const GoldenCase& c = GetParam();
  ASSERT_TRUE(c.load_error.empty()) << c.origin << ": " << c.load_error;
  SCOPED_TRACE(c.origin + ": " + c.path);
  auto query = Compile(c.path);
  if (c.error) {
    ASSERT_FALSE(query) << "compiled, expected error: " << *c.error;
    EXPECT_EQ(query.error().message(), *c.error);
    return;
  }
  ASSERT_TRUE(query) << query.error().message();
  const json::Value actual(Values(query->Select(c.document)));
  EXPECT_EQ(actual, *c.nodes) << "got " << json::Encode(actual) << "\nwant "
                              << json::Encode(*c.nodes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                           return param.param.test_name;
                         });

}  // namespace
}  // namespace agent::jsonpath
