#include "tools/metrics/lag_metrics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace agent::metrics {
namespace {

using namespace std::chrono_literals;

std::int64_t MicrosAt(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

/// The value of the one sample of `family` for target `target` in `text`, or -1.
double Sample(const std::string& text, const std::string& family, const std::string& target) {
  const std::string head = family + "{target=\"" + target + "\"} ";
  const auto at = text.find(head);
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + head.size()));
}

TEST(Age, IsTheTimeSinceTheStoredInstantWhenRead) {
  Age age;
  const auto now = std::chrono::system_clock::now();
  EXPECT_EQ(age.Value(now), 0) << "nothing stored";
  age.Set(MicrosAt(now - 90s));
  EXPECT_DOUBLE_EQ(age.Value(now), 90);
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
  EXPECT_EQ(Sample(registry.Render(), "delivery_backlog", "misp"), 0)
      << "indicators stored during the run are handed on too";

  (*lag)->SetOldestUndelivered("misp", MicrosAt(std::chrono::system_clock::now() - 2h));
  (*lag)->SetFailuresWaiting("misp", 7);
  (*lag)->SetFailuresWaiting("csv", 0);
  const std::string text = registry.Render();
  EXPECT_NEAR(Sample(text, "delivery_oldest_undelivered_age_seconds", "misp"), 7200, 5);
  EXPECT_EQ(Sample(text, "delivery_failures_waiting", "misp"), 7);
  EXPECT_EQ(Sample(text, "delivery_failures_waiting", "csv"), 0) << "each target its own series";

  EXPECT_FALSE(LagMetrics::Register(registry)) << "the families exist once per registry";
}

}  // namespace
}  // namespace agent::metrics
