/*
 * Pins the conversion between RFC 3339 text and signed microseconds since the Unix epoch, both
 * ways. Tables list the texts the parser takes and those it answers with nullopt, and the writer's
 * output is fed back through the parser, so the two must agree.
 */
#include "sandbox/rfc3339.h"

#include <gtest/gtest.h>

namespace agent::sandbox {
namespace {

constexpr std::int64_t kSecond = 1'000'000;

TEST(Rfc3339Test, ParsesTheFormsClientsSend) {
  struct Case {
    const char* text;
    std::int64_t micros;
  };
  // An offset is subtracted to reach UTC: 03:00:00+03:00 is 00:00:00Z, hence 0. Times before the
  // epoch are negative.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T03:00:00+03:00", 0},
      {"1969-12-31T19:00:00-05:00", 0},
      {"1970-01-01T00:00:01.5Z", 3 * kSecond / 2},
      {"1970-01-01T03:00:01.5+03:00", 3 * kSecond / 2},
      {"1970-01-01T03:00:01.5 03:00", 3 * kSecond / 2},  // '+' decoded to a space
      {"2024-03-05T14:07:09.123456+03:00", 1709636829123456},
      {"2024-03-05T11:07:09.1234569Z", 1709636829123456},  // beyond microseconds: cut
      {"2024-02-29t11:07:09z", 1709204829 * kSecond},
      {"1969-12-31T23:59:59.999999Z", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseRfc3339Micros(c.text), std::optional<std::int64_t>(c.micros)) << c.text;
  }
}

TEST(Rfc3339Test, RejectsMalformedTimes) {
  for (const char* text : {"", "0", "2024-03-05", "2024-03-05T14:07:09", "2024-03-05 14:07:09Z",
                           "2024-13-05T14:07:09Z", "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z",
                           "2024-03-05T14:07:09.Z", "2024-03-05T14:07:09+0300",
                           "2024-03-05T14:07:09Zjunk", "1709636829123456"}) {
    EXPECT_EQ(ParseRfc3339Micros(text), std::nullopt) << text;
  }
}

TEST(Rfc3339Test, WritesUtcWithSixDigitsAndReadsItBack) {
  for (const std::int64_t micros :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1709636829123456},
        std::int64_t{951782400 * kSecond}}) {
    std::string text;
    AppendRfc3339Micros(text, micros);
    // 19 characters of date and time, the point, six digits and Z make 27, even when the fraction
    // is zero.
    EXPECT_EQ(text.size(), 27u) << text;
    EXPECT_EQ(ParseRfc3339Micros(text), std::optional<std::int64_t>(micros)) << text;
  }
  std::string text;
  // One microsecond past the second shows that the fraction is padded with leading zeros.
  AppendRfc3339Micros(text, 1709636829000001);
  EXPECT_EQ(text, "2024-03-05T11:07:09.000001Z");
}

}  // namespace
}  // namespace agent::sandbox
