#include "transport/rest/backoff.h"

#include <gtest/gtest.h>

namespace agent::rest {
namespace {

using namespace std::chrono_literals;

TEST(RetryWait, GrowsFromTheShortestWaitDoublingWithJitterUpToTheCap) {
  struct Case {
    int retry;
    std::chrono::nanoseconds min_wait, max_wait, low, high;
  };
  const Case cases[] = {
      // Half of min×2^n is below min, so the first wait is exactly min.
      {0, 100ms, 1s, 100ms, 100ms},
      {1, 100ms, 1s, 100ms, 200ms},
      {2, 100ms, 1s, 200ms, 400ms},
      {3, 100ms, 1s, 400ms, 800ms},
      {4, 100ms, 1s, 500ms, 1s},  // capped
      {20, 100ms, 1s, 500ms, 1s},
      {5, 100ms, -1ns, 1600ms, 3200ms},  // negative cap: no cap
      {62, 1s, -1ns, std::chrono::nanoseconds::max() / 2, std::chrono::nanoseconds::max()},
      {3, 100ms, 50ms, 100ms, 100ms},  // a cap below the shortest wait still waits the shortest
      {3, 0ns, 1s, 0ns, 0ns},
  };
  std::mt19937_64 random(42);
  for (const auto& c : cases) {
    std::chrono::nanoseconds seen_low = std::chrono::nanoseconds::max(), seen_high{0};
    for (int i = 0; i < 500; ++i) {
      const auto wait = RetryWait(c.retry, c.min_wait, c.max_wait, random);
      seen_low = std::min(seen_low, wait);
      seen_high = std::max(seen_high, wait);
    }
    EXPECT_GE(seen_low, c.low) << "retry " << c.retry;
    EXPECT_LE(seen_high, c.high) << "retry " << c.retry;
    // The jitter really spreads over the range rather than sitting on one end.
    if (c.high - c.low > 1ms) {
      EXPECT_LT(seen_low, seen_high) << "retry " << c.retry;
    }
  }
}

}  // namespace
}  // namespace agent::rest
