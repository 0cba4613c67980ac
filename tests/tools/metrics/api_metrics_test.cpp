/*
 * Checks that calls on APIMetrics end up as the right labelled samples in a metrics registry. Each
 * fixture test records through metrics_ into a registry of its own and reads the result back from
 * the rendered text with Sample, so label names, label order and values are compared as a scraper
 * would see them. The initiator label travels in the Context instead of being an argument. The
 * last test leaves the fixture to cover repeated registration and the free functions, which write
 * to the default registry.
 */
#include "tools/metrics/api_metrics.h"

#include <gtest/gtest.h>

#include "tools/metrics/registry.h"

namespace agent::metrics {
namespace {

using namespace std::chrono_literals;

/// The value of the sample line that starts with `series` in the rendered registry, if any.
std::optional<double> Sample(const Registry& registry, const std::string& series) {
  const std::string text = registry.Render();
  // The leading newline ties the match to the start of a line, so a longer name that ends in the
  // same text cannot match.
  const std::string prefix = "\n" + series + " ";
  const auto at = ("\n" + text).find(prefix);
  if (at == std::string::npos) return std::nullopt;
  // The position was found in a copy with one extra newline in front, so the value starts one
  // character earlier in text, hence the -1.
  return std::stod(text.substr(at + prefix.size() - 1));
}

class APIMetricsTest : public ::testing::Test {
 protected:
  // Must stay declared before metrics_: members are initialised in declaration order, and Register
  // needs a constructed registry.
  Registry registry_;
  std::shared_ptr<APIMetrics> metrics_ = *APIMetrics::Register(registry_);
};

TEST_F(APIMetricsTest, InitiatorComesFromTheContextOrIsUnknown) {
  struct Case {
    const char* why;
    Context ctx;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"no initiator", Context(), "unknown"},
      {"empty initiator", WithInitiator(Context(), ""), "unknown"},
      {"named initiator", WithInitiator(Context(), "nad-a"), "nad-a"},
      {"inner initiator wins", WithInitiator(WithInitiator(Context(), "outer"), "inner"), "inner"},
  };
  for (const auto& c : cases) EXPECT_EQ(InitiatorFromContext(c.ctx), c.expected) << c.why;

  metrics_->Error(Context(), "feeds_api", "get_feeds", 502, agent::Error("boom"));
  EXPECT_EQ(Sample(registry_,
                   "api_errors_total{api=\"feeds_api\",initiator=\"unknown\",method=\"get_feeds\","
                   "code=\"502\",error=\"boom\"}"),
            1);
}

TEST_F(APIMetricsTest, FailuresOfTwoSinksAreCountedPerInitiator) {
  const agent::Error failure("500 Internal Server Error");
  metrics_->Error(WithInitiator(Context(), "a"), "nad_api", "get_lists", 500, failure);
  metrics_->Error(WithInitiator(Context(), "b"), "nad_api", "get_lists", 500, failure);
  metrics_->Error(WithInitiator(Context(), "b"), "nad_api", "get_lists", 500, failure);
  for (auto [initiator, count] : {std::pair{"a", 1}, std::pair{"b", 2}}) {
    // Doubled braces are fmt's escape for literal ones; the single pair takes the initiator.
    EXPECT_EQ(Sample(registry_, fmt::format("api_errors_total{{api=\"nad_api\",initiator=\"{}\","
                                            "method=\"get_lists\",code=\"500\",error=\"500 "
                                            "Internal Server Error\"}}",
                                            initiator)),
              count)
        << initiator;
  }
}

TEST_F(APIMetricsTest, AFailureWithoutAnErrorValueIsANonAPIError) {
  metrics_->Error(Context(), "misp_api", "add_event", 404, std::nullopt);
  EXPECT_EQ(Sample(registry_,
                   "api_errors_total{api=\"misp_api\",initiator=\"unknown\",method=\"add_event\","
                   "code=\"404\",error=\"non api error\"}"),
            1);
}

TEST_F(APIMetricsTest, ProcessedAddsCountsAndZeroCreatesNoSeries) {
  const Context ctx = WithInitiator(Context(), "gen");
  metrics_->Processed(ctx, "domains_api", 0);
  // A zero count must not even create the family's text, so the bare name is searched for instead
  // of a series.
  EXPECT_EQ(registry_.Render().find("api_indicators_total"), std::string::npos);
  metrics_->Processed(ctx, "feeds_api", 1000);
  metrics_->Processed(ctx, "feeds_api", 5);
  EXPECT_EQ(Sample(registry_, "api_indicators_total{api=\"feeds_api\",initiator=\"gen\"}"), 1005);
}

TEST_F(APIMetricsTest, DurationGaugeKeepsTheLatestResponseTimeInNanoseconds) {
  const Context ctx = WithInitiator(Context(), "misp");
  metrics_->Duration(ctx, "misp_api", "get_event", 3s);
  // The second call replaces the first: 250 ms is 250,000,000 ns, with nothing left of the 3 s.
  metrics_->Duration(ctx, "misp_api", "get_event", 250ms);
  EXPECT_EQ(Sample(registry_,
                   "api_requests_duration{api=\"misp_api\",initiator=\"misp\","
                   "method=\"get_event\"}"),
            250000000);
}

TEST(APIMetricsRegistration, ConflictsAreReportedAndTheDefaultRegistryServesTheFreeFunctions) {
  Registry registry;
  ASSERT_TRUE(APIMetrics::Register(registry));
  auto again = APIMetrics::Register(registry);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "metric api_requests_duration is already registered");

  ASSERT_TRUE(RegisterAPIMetrics());
  EXPECT_TRUE(RegisterAPIMetrics()) << "registering at start is idempotent";
  // An initiator that no other test here uses keeps this series at exactly 7 in the shared default
  // registry.
  const Context ctx = WithInitiator(Context(), "registration-test");
  Processed(ctx, "cybertrace_api", 7);
  EXPECT_EQ(Sample(DefaultRegistry(),
                   "api_indicators_total{api=\"cybertrace_api\",initiator=\"registration-test\"}"),
            7);
}

}  // namespace
}  // namespace agent::metrics
