/*
 * Checks the compact text for durations, from single nanoseconds to the limits of a 64-bit count.
 * Below a second one unit is used with a decimal fraction; from a minute up, smaller units are
 * written even when zero.
 */
#include "tools/tracer/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace agent {
namespace {

using namespace std::chrono_literals;

// The smallest value has no positive counterpart in 64 bits: its magnitude is one larger than the
// maximum, hence the ending 808 against 807.
TEST(FormatDuration, WritesTheCompactForm) {
  struct Case {
    std::chrono::nanoseconds in;
    const char* out;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {800ns, "800ns"},
      {999ns, "999ns"},
      {1us, "1µs"},
      {12us, "12µs"},
      {1500ns, "1.5µs"},
      {1ms, "1ms"},
      {253100us, "253.1ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {1s + 1ns, "1.000000001s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {2min, "2m0s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {100h + 1s, "100h0m1s"},
      {-1500ms, "-1.5s"},
      {-800ns, "-800ns"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
       "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.out) << c.in.count() << "ns";
}

}  // namespace
}  // namespace agent
