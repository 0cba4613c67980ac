/*
 * Converts between RFC 3339 texts and microseconds since the Unix epoch. ParseInstant reads the
 * fields strictly from left to right through Reader, checks their ranges, and combines them into
 * UTC by way of DaysFromCivil. Append goes the other way: it shifts the instant to the wanted
 * offset, splits it into days and time of day, and gets the date from CivilFromDays. The remaining
 * public functions are thin layers over these two.
 */
#include "tools/rfc3339/rfc3339.h"

#include <fmt/format.h>

#include <ctime>
#include <iterator>
#include <optional>

namespace agent::rfc3339 {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

/// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count towards the previous year, which puts the leap day at the end of
  // the shifted year.
  y -= m <= 2;
  // Rounds down for negative years too, so that yoe stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence
// day 1, month 1 and, with the year moved on for January, 1970.
constexpr Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

constexpr bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `m` must be 1 to 12, as it indexes the table.
constexpr unsigned DaysInMonth(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

/// Reads exactly `width` decimal digits.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<unsigned> Digits(std::size_t width) {
    // pos_ never passes the end of the text, so the subtraction can't wrap. A failed read leaves
    // pos_ where it was.
    if (text_.size() - pos_ < width) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += width;
    return value;
  }
  bool Accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AcceptAny(std::string_view set) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<char> Next() {
    if (pos_ >= text_.size()) return std::nullopt;
    return text_[pos_++];
  }
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

/// Appends the lowest `width` decimal digits of `value`, zeros in front. Written by hand: the
/// sandbox writes times into every indicator it serves, and this is several times faster than
/// fmt.
void AppendDigits(std::string& out, std::uint64_t value, std::size_t width) {
  // `width` may be at most 8, the size of this buffer.
  char digits[8];
  for (std::size_t i = width; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  out.append(digits, width);
}

Error Invalid(std::string_view text) {
  return Errorf("parse time \"{}\": not an RFC 3339 date-time", text);
}

}  // namespace

Result<std::int64_t> ParseMicros(std::string_view text) {
  AGENT_TRY_ASSIGN(const Instant instant, ParseInstant(text));
  return instant.micros;
}

Result<Instant> ParseInstant(std::string_view text) {
  Reader in(text);
  const auto year = in.Digits(4);
  if (!year || !in.Accept('-')) return Err(Invalid(text));
  const auto month = in.Digits(2);
  if (!month || !in.Accept('-')) return Err(Invalid(text));
  const auto day = in.Digits(2);
  if (!day || !in.AcceptAny("Tt")) return Err(Invalid(text));
  const auto hour = in.Digits(2);
  if (!hour || !in.Accept(':')) return Err(Invalid(text));
  const auto minute = in.Digits(2);
  if (!minute || !in.Accept(':')) return Err(Invalid(text));
  const auto second = in.Digits(2);
  if (!second) return Err(Invalid(text));
  // The month is tested before DaysInMonth uses it, and the order of the || operands guarantees
  // that. 2024-02-29 passes and 2023-02-29 fails; a leap second written as 60 is refused.
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return Err(Errorf("parse time \"{}\": field out of range", text));
  }

  std::int64_t fraction_micros = 0;
  if (in.Accept('.')) {
    std::int64_t scale = 100'000;
    std::size_t digits = 0;
    while (auto digit = in.Digits(1)) {
      // Digits past the sixth are read but add nothing, as scale has reached 0: ".1234567" gives
      // 123456.
      if (scale > 0) fraction_micros += *digit * scale;
      scale /= 10;
      ++digits;
    }
    // A point must be followed by at least one digit.
    if (digits == 0) return Err(Invalid(text));
  }

  std::int64_t offset_seconds = 0;
  if (!in.AcceptAny("Zz")) {
    const auto sign = in.Next();
    // At the end of the text `sign` is empty, which differs from both characters, so a missing
    // zone fails here as well.
    if (sign != '+' && sign != '-') return Err(Invalid(text));
    const auto off_hour = in.Digits(2);
    if (!off_hour || !in.Accept(':')) return Err(Invalid(text));
    const auto off_minute = in.Digits(2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return Err(Invalid(text));
    offset_seconds = std::int64_t{*off_hour} * 3600 + std::int64_t{*off_minute} * 60;
    if (sign == '-') offset_seconds = -offset_seconds;
  }
  // Text left over after the zone makes the whole input invalid.
  if (!in.AtEnd()) return Err(Invalid(text));

  // The fields are local time, so the offset is taken off to reach UTC: 14:07 at +03:00 is 11:07
  // UTC.
  const std::int64_t seconds = DaysFromCivil(*year, *month, *day) * kSecondsPerDay +
                               std::int64_t{*hour} * 3600 + std::int64_t{*minute} * 60 +
                               std::int64_t{*second} - offset_seconds;
  return Instant{seconds * kMicrosPerSecond + fraction_micros, static_cast<int>(offset_seconds)};
}

void Append(std::string& out, std::int64_t micros, int offset_seconds, Fraction fraction) {
  const std::int64_t local = micros + std::int64_t{offset_seconds} * kMicrosPerSecond;
  std::int64_t seconds = local / kMicrosPerSecond;
  std::int64_t sub = local % kMicrosPerSecond;
  // Division truncates towards zero, so times before the epoch need a borrow here and again for
  // the days. With offset 0, -1 microsecond becomes second -1 with sub 999999, then day -1 with
  // of_day 86399: 1969-12-31T23:59:59.999999.
  if (sub < 0) {
    sub += kMicrosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t of_day = seconds % kSecondsPerDay;
  if (of_day < 0) {
    of_day += kSecondsPerDay;
    --days;
  }
  const Civil date = CivilFromDays(days);

  // AppendDigits keeps only the lowest digits and writes no sign, so it would turn the year 10000
  // into 0000.
  if (date.year >= 0 && date.year <= 9999) {
    AppendDigits(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", date.year);  // beyond four digits
  }
  out += '-';
  AppendDigits(out, date.month, 2);
  out += '-';
  AppendDigits(out, date.day, 2);
  out += 'T';
  AppendDigits(out, static_cast<std::uint64_t>(of_day / 3600), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(of_day / 60 % 60), 2);
  out += ':';
  AppendDigits(out, static_cast<std::uint64_t>(of_day % 60), 2);
  if (fraction == Fraction::Micros || (fraction == Fraction::Trimmed && sub != 0)) {
    out += '.';
    AppendDigits(out, static_cast<std::uint64_t>(sub), 6);
    // A digit other than 0 stays: sub is not 0 here.
    if (fraction == Fraction::Trimmed) out.erase(out.find_last_not_of('0') + 1);
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    const int magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    out += offset_seconds < 0 ? '-' : '+';
    AppendDigits(out, static_cast<std::uint64_t>(magnitude / 3600), 2);
    out += ':';
    AppendDigits(out, static_cast<std::uint64_t>(magnitude / 60 % 60), 2);
  }
}

std::string Format(std::int64_t micros, int offset_seconds, Fraction fraction) {
  std::string out;
  Append(out, micros, offset_seconds, fraction);
  return out;
}

std::string FormatLocal(std::int64_t micros, Fraction fraction) {
  std::int64_t seconds = micros / kMicrosPerSecond;
  // Rounds down as Append does, so that the offset is looked up for the second the instant falls
  // in.
  if (micros % kMicrosPerSecond < 0) --seconds;
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // The offset is the one in force at that instant, daylight saving included. If the conversion
  // fails, the time is written in UTC.
  const int offset =
      ::localtime_r(&when, &local) != nullptr ? static_cast<int>(local.tm_gmtoff) : 0;
  return Format(micros, offset, fraction);
}

}  // namespace agent::rfc3339
