/*
 * Checks, row by row from tables of value, unit and expected result, how durations turn into
 * nanoseconds and data sizes into bytes, with fractions, zero, a negative duration and an overflow
 * among the rows.
 */
#include "config/units.h"

#include <gtest/gtest.h>

#include <limits>

namespace agent::config {
namespace {

TEST(Units, DurationsConvertFromEveryUnit) {
  using namespace std::chrono;
  struct Case {
    Duration d;
    nanoseconds want;
  };
  const Case cases[] = {
      {{250, "ns"}, nanoseconds(250)},
      {{1.5, "us"}, nanoseconds(1500)},
      {{20, "ms"}, milliseconds(20)},
      {{0.5, "s"}, milliseconds(500)},
      {{1.5, "min"}, seconds(90)},
      {{2, "h"}, hours(2)},
      {{1, "d"}, hours(24)},
      {{-3, "s"}, seconds(-3)},
      {{0, "min"}, nanoseconds(0)},
      // Far beyond what 64 bits of nanoseconds hold: clamped, not wrapped around.
      {{1e12, "d"}, nanoseconds(std::numeric_limits<std::int64_t>::max())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.d.ToNanoseconds(), c.want) << c.d.value << c.d.unit;
  }
}

TEST(Units, DataSizesUseDecimalAndBinaryPrefixes) {
  struct Case {
    DataSize size;
    std::int64_t want;
  };
  // The "i" marks powers of 1024: 1 "kib" is 1024 bytes, while 1.5 "kb" is 1500. 1LL keeps the
  // shift in 64 bits, as 1 << 50 does not fit a 32-bit int.
  const Case cases[] = {
      {{512, "b"}, 512},
      {{1.5, "kb"}, 1500},
      {{1, "kib"}, 1024},
      {{2, "mib"}, 2 * 1024 * 1024},
      {{100, "mb"}, 100'000'000},
      {{1, "gib"}, 1LL << 30},
      {{1, "tb"}, 1'000'000'000'000},
      {{1, "pib"}, 1LL << 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.size.ToBytes(), c.want) << c.size.value << c.size.unit;
  }
}

}  // namespace
}  // namespace agent::config
