/*
 * Checks the conversion between RFC 3339 text and microseconds since the Unix epoch in both
 * directions. ParseMicros yields the bare instant, ParseInstant also keeps the written offset, and
 * Format, Append and FormatLocal produce text with a chosen fraction style. Tables of fixed pairs
 * pin down each direction, and a round trip ties the two together. The last test changes the time
 * zone of the whole process, so it relies on no other thread running.
 */
#include "tools/rfc3339/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace agent::rfc3339 {
namespace {

// Microseconds in one second, the unit of the instants in these tables.
constexpr std::int64_t kSecond = 1'000'000;

// Equal instants written with different offsets must give the same number: 03:00 at +03:00 and
// 19:00 the day before at -05:00 are both 0. Times before the epoch are negative, down to -1 for
// the last microsecond of 1969.
TEST(RFC3339, ParsesDateTimesToMicrosecondsSinceTheEpoch) {
  struct Case {
    const char* text;
    std::int64_t micros;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T03:00:00+03:00", 0},
      {"1969-12-31T19:00:00-05:00", 0},
      {"1970-01-01T00:00:01.5Z", kSecond + kSecond / 2},
      {"1970-01-01T03:00:01.5+03:00", kSecond + kSecond / 2},
      {"1969-12-31T23:59:59Z", -kSecond},
      {"1969-12-31T23:59:59.999999Z", -1},
      {"2024-03-05T14:07:09.123456+03:00", 1709636829123456},
      // Finer than microseconds is cut off, not rounded.
      {"2024-03-05T11:07:09.123456789Z", 1709636829123456},
      {"2024-03-05T11:07:09.1234569Z", 1709636829123456},
      {"2024-02-29t11:07:09z", 1709204829 * kSecond},
      {"2024-03-05T09:37:09-01:30", 1709636829 * kSecond},
  };
  for (const auto& c : cases) {
    auto parsed = ParseMicros(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.micros) << c.text;
  }
}

TEST(RFC3339, AnInstantKeepsTheOffsetItWasWrittenWith) {
  struct Case {
    const char* text;
    // Microseconds since the epoch, then the offset in seconds east of UTC; -01:30 is -(3600 +
    // 1800) = -5400.
    Instant instant;
  };
  const Case cases[] = {
      {"2024-03-05T14:07:09.5+03:00", {1709636829 * kSecond + kSecond / 2, 3 * 3600}},
      {"2024-03-05T09:37:09-01:30", {1709636829 * kSecond, -(3600 + 30 * 60)}},
      {"2024-03-05T11:07:09Z", {1709636829 * kSecond, 0}},
      {"2024-03-05T11:07:09+00:00", {1709636829 * kSecond, 0}},
  };
  for (const auto& c : cases) {
    auto parsed = ParseInstant(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.instant) << c.text;
    // Both parsers must agree on the instant, whatever the offset: 09:37:09 at -01:30 is 11:07:09
    // UTC.
    EXPECT_EQ(ParseMicros(c.text), c.instant.micros) << c.text;
  }
  EXPECT_FALSE(ParseInstant("2024-03-05"));
}

TEST(RFC3339, RefusesWhatIsNotAnRFC3339DateTime) {
  // Besides plain junk, the list holds near misses: a space for the T, no zone, an offset without
  // its colon, a dot without digits, hour 24, second 60, and 29 February in a year that is not a
  // leap year.
  for (const char* text : {"", "0", "2024-03-05", "2024-03-05 14:07:09Z", "2024-03-05T14:07:09",
                           "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                           "2024-13-05T14:07:09Z", "2024-03-05T24:00:00Z", "2024-03-05T14:07:60Z",
                           "2024-03-05T14:07:09.Z", "2024-03-05T14:07:09+0300",
                           "2024-03-05T14:07:09Zjunk", "1709636829", "1709636829123456"}) {
    EXPECT_FALSE(ParseMicros(text)) << text;
  }
}

// Trimmed drops trailing zeros and, for a whole second, the dot too; Micros writes six digits;
// Seconds writes none. Cutting goes towards the past, so -1 gives 23:59:59 of the day before the
// epoch, where division rounding towards zero would give 00:00:00.
TEST(RFC3339, FormatsWithTheFractionAndZoneAsked) {
  struct Case {
    std::int64_t micros;
    int offset;
    Fraction fraction;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, Fraction::Trimmed, "1970-01-01T00:00:00Z"},
      {kSecond + kSecond / 2, 0, Fraction::Trimmed, "1970-01-01T00:00:01.5Z"},
      {kSecond + kSecond / 2, 3 * 3600, Fraction::Trimmed, "1970-01-01T03:00:01.5+03:00"},
      {kSecond + kSecond / 2, 3 * 3600, Fraction::Micros, "1970-01-01T03:00:01.500000+03:00"},
      {1709636829123456, 3 * 3600, Fraction::Micros, "2024-03-05T14:07:09.123456+03:00"},
      {1709636829000001, -(5 * 3600 + 30 * 60), Fraction::Trimmed,
       "2024-03-05T05:37:09.000001-05:30"},
      {1709636829000001, 0, Fraction::Micros, "2024-03-05T11:07:09.000001Z"},
      {951782400 * kSecond, 0, Fraction::Micros, "2000-02-29T00:00:00.000000Z"},
      {-1, 0, Fraction::Micros, "1969-12-31T23:59:59.999999Z"},
      // To the second: the fraction is cut off, also before the epoch.
      {1709636829999999, 3 * 3600, Fraction::Seconds, "2024-03-05T14:07:09+03:00"},
      {1709636829000000, 0, Fraction::Seconds, "2024-03-05T11:07:09Z"},
      {-1, 0, Fraction::Seconds, "1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.micros, c.offset, c.fraction), c.text);
    std::string appended = "updated_at=";
    Append(appended, c.micros, c.offset, c.fraction);
    EXPECT_EQ(appended, std::string("updated_at=") + c.text) << "Append keeps what came before";
  }
}

TEST(RFC3339, FormattedTimesParseBackToTheSameInstant) {
  for (const std::int64_t micros :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{1709636829123456},
        std::int64_t{951782400 * kSecond}, std::int64_t{-86'400 * kSecond + 7}}) {
    for (const int offset : {0, 3600, -34200}) {
      // Seconds is left out because it drops the fraction and could not give back the same
      // instant. The offset -34200 is -09:30, a zone that is not a whole hour.
      for (const auto fraction : {Fraction::Trimmed, Fraction::Micros}) {
        EXPECT_EQ(ParseMicros(Format(micros, offset, fraction)), micros);
      }
    }
  }
}

TEST(RFC3339, LocalFormatFollowsTheProcessTimeZone) {
  // setenv is safe here: no other thread of the test process is running.
  ASSERT_EQ(::setenv("TZ", "Etc/GMT-3", 1), 0);  // POSIX sign: three hours east of UTC
  ::tzset();
  EXPECT_EQ(FormatLocal(kSecond + kSecond / 2, Fraction::Trimmed), "1970-01-01T03:00:01.5+03:00");
  // Switching zones within one process shows that the offset is not kept from the first call. UTC
  // stays set when the test ends.
  ASSERT_EQ(::setenv("TZ", "UTC", 1), 0);
  ::tzset();
  EXPECT_EQ(FormatLocal(0, Fraction::Trimmed), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatLocal(kSecond + kSecond / 2, Fraction::Micros), "1970-01-01T00:00:01.500000Z");
}

}  // namespace
}  // namespace agent::rfc3339
