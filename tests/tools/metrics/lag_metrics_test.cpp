/*
 * Checks the metrics that tell how far each delivery target has fallen behind. Age is tested alone
 * with explicit clock values, while LagMetrics is driven through its setters and read back from
 * the rendered registry text. The last test takes the alert rules out of the operations guide,
 * checks that they mention the three lag families and lets promtool judge their syntax, which ties
 * the documentation to the metric names.
 */
#include "tools/metrics/lag_metrics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace agent::metrics {
namespace {

using namespace std::chrono_literals;

// Age and SetOldestUndelivered take instants as microseconds since the epoch, so the tests convert
// their time points here.
std::int64_t MicrosAt(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

/// The value of the one sample of `family` for target `target` in `text`, or -1.
double Sample(const std::string& text, const std::string& family, const std::string& target) {
  const std::string head = family + "{target=\"" + target + "\"} ";
  const auto at = text.find(head);
  // None of the values expected here is negative, so -1 makes a missing series fail the
  // comparison.
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + head.size()));
}

TEST(Age, IsTheTimeSinceTheStoredInstantWhenRead) {
  Age age;
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(age.Value(now), 0) << "nothing stored";
  age.Set(MicrosAt(now - 90s));
  EXPECT_DOUBLE_EQ(age.Value(now), 90);
  // The stored instant is unchanged, so an hour later the age is 90 + 3600 = 3690 seconds.
  EXPECT_DOUBLE_EQ(age.Value(now + 1h), 3690) << "it keeps growing between updates";
  age.Set(MicrosAt(now + 1min));
  EXPECT_EQ(age.Value(now), 0) << "an instant ahead is no age";
  age.Set(std::nullopt);
  EXPECT_EQ(age.Value(now), 0);
}

TEST(LagMetrics, TheBacklogCountsDownToZeroAndNoFurther) {
  Registry registry;
  auto lag = LagMetrics::Register(registry);
  ASSERT_TRUE(lag) << lag.error().message();
  (*lag)->SetBacklog("misp", 250);
  (*lag)->ReduceBacklog("misp", 100);
  EXPECT_EQ(Sample(registry.Render(), "delivery_backlog", "misp"), 150);
  (*lag)->ReduceBacklog("misp", 200);
  // 150 - 200 would be -50; the backlog stops at zero instead.
  EXPECT_EQ(Sample(registry.Render(), "delivery_backlog", "misp"), 0)
      << "indicators stored during the run are handed on too";

  (*lag)->SetOldestUndelivered("misp", MicrosAt(std::chrono::system_clock::now() - 2h));
  (*lag)->SetFailuresWaiting("misp", 7);
  (*lag)->SetFailuresWaiting("csv", 0);
  const std::string text = registry.Render();
  // The age is worked out against the clock at rendering, a little after the instant was set, so 2
  // h = 7200 s is compared with a tolerance of 5 s.
  EXPECT_NEAR(Sample(text, "delivery_oldest_undelivered_age_seconds", "misp"), 7200, 5);
  EXPECT_EQ(Sample(text, "delivery_failures_waiting", "misp"), 7);
  EXPECT_EQ(Sample(text, "delivery_failures_waiting", "csv"), 0) << "each target its own series";

  EXPECT_FALSE(LagMetrics::Register(registry)) << "the families exist once per registry";
}

// The alert rules operators copy from the operations guide must load in Prometheus.
TEST(LagMetrics, TheDocumentedAlertRulesAreValidPrometheusRules) {
  if (std::system("command -v promtool > /dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  std::ifstream in(std::filesystem::path(AGENT_SOURCE_DIR) / "docs" / "operations.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string guide = text.str();
  const auto begin = guide.find("```yaml\n");
  ASSERT_NE(begin, std::string::npos);
  const auto end = guide.find("```", begin + 8);
  // The opening fence with its newline is 8 characters long, so the rules start at begin + 8 and
  // run up to the closing fence. Only the first yaml block of the guide is taken.
  const std::string rules = guide.substr(begin + 8, end - begin - 8);
  for (const char* family : {"delivery_backlog", "delivery_oldest_undelivered_age_seconds",
                             "delivery_failures_waiting"}) {
    EXPECT_NE(rules.find(family), std::string::npos) << family << " has no rule";
  }
  // The process id keeps test processes running side by side from sharing a rules file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("agent_rules_" + std::to_string(::getpid()) + ".yml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool opens it.
  std::ofstream(file) << rules;
  const int status =
      std::system(("promtool check rules '" + file.string() + "' > /dev/null 2>&1").c_str());
  std::filesystem::remove(file);
  EXPECT_EQ(status, 0) << rules;
}

}  // namespace
}  // namespace agent::metrics
