/*
 * Checks how a compiler's function signature is reduced to a dotted operation name. The functions
 * in agent::sample pass their own source location and so exercise the signatures of the compiler
 * in use, while the second test feeds fixed signature strings to OperationNameOf.
 */
#include "tools/tracer/operation_name.h"

#include <gtest/gtest.h>

namespace agent::sample {

std::string FreeFunction() { return tracer::OperationName(std::source_location::current()); }

class FeedsAPI {
 public:
  std::string GetFeeds(const std::string&, int) const {
    return tracer::OperationName(std::source_location::current());
  }
  template <class T>
  std::string Templated(T) {
    return tracer::OperationName(std::source_location::current());
  }
  std::string InLambda() {
    // The location is taken inside the lambda, yet the expected name is that of the enclosing
    // method.
    return [] { return tracer::OperationName(std::source_location::current()); }();
  }
};

namespace {
// The unnamed namespace must not show up in the result, which is sample.Hidden.
std::string Hidden() { return tracer::OperationName(std::source_location::current()); }
}  // namespace

}  // namespace agent::sample

namespace agent::tracer {
namespace {

TEST(OperationName, NamesTheCallingFunctionByNamespaceClassAndName) {
  sample::FeedsAPI api;
  EXPECT_EQ(sample::FreeFunction(), "sample.FreeFunction");
  EXPECT_EQ(api.GetFeeds("x", 1), "sample.FeedsAPI.GetFeeds");
  EXPECT_EQ(api.Templated(std::vector<std::pair<int, int>>{}), "sample.FeedsAPI.Templated");
  EXPECT_EQ(api.InLambda(), "sample.FeedsAPI.InLambda");
  EXPECT_EQ(sample::Hidden(), "sample.Hidden");
}

// Spaces and :: inside return types, parameters or a trailing [with T = ...] must not be taken for
// part of the name. The leading agent namespace is dropped, and main, which has no namespace,
// stays as it is.
TEST(OperationName, ParsesSignaturesWithTemplatesInReturnAndParameterTypes) {
  struct Case {
    const char* signature;
    const char* name;
  };
  const Case cases[] = {
      {"agent::Result<std::vector<agent::domain::FeedIndicator> > "
       "agent::rest::FeedsAPI::GetFeeds(const "
       "agent::Context&, int64_t)",
       "rest.FeedsAPI.GetFeeds"},
      {"void agent::csv::CSVSink::Sink(std::function<void(int)>) const", "csv.CSVSink.Sink"},
      {"T* agent::pool::Get() [with T = std::map<int, int>]", "pool.Get"},
      {"int main()", "main"},
  };
  for (const auto& c : cases) EXPECT_EQ(OperationNameOf(c.signature), c.name) << c.signature;
}

}  // namespace
}  // namespace agent::tracer
