#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

// RFC 3339 date-times as the platform's APIs exchange them, converted to and from microseconds
// since the Unix epoch (UTC). Shared by the agent and the sandbox that stands in for the
// platform, so both read and write the same texts.
namespace agent::rfc3339 {

/// Microseconds since the Unix epoch of an RFC 3339 date-time ("2024-03-05T14:07:09.123456Z",
/// "...+03:00"); a fraction finer than microseconds is cut off.
Result<std::int64_t> ParseMicros(std::string_view text);

/// An instant together with the UTC offset its text was written with, so that it can be written
/// back the same way.
struct Instant {
  std::int64_t micros = 0;
  int offset_seconds = 0;

  friend bool operator==(const Instant&, const Instant&) = default;
};

/// The instant and offset of an RFC 3339 date-time; fails as ParseMicros does.
Result<Instant> ParseInstant(std::string_view text);

/// How many digits of the second's fraction a formatted date-time shows.
enum class Fraction {
  /// As many as needed, none when the fraction is zero ("...:01.5Z", "...:01Z").
  Trimmed,
  /// Always six ("...:01.500000Z").
  Micros,
  /// None: the time to the second, any fraction cut off ("...:01Z").
  Seconds,
};

/// Appends `micros` as an RFC 3339 date-time at `offset_seconds` east of UTC, the zone written
/// as "Z" for UTC and as a signed hours:minutes offset otherwise.
void Append(std::string& out, std::int64_t micros, int offset_seconds, Fraction fraction);

/// The same as a new text.
std::string Format(std::int64_t micros, int offset_seconds, Fraction fraction);

/// The same in the process's local time zone.
std::string FormatLocal(std::int64_t micros, Fraction fraction);

}  // namespace agent::rfc3339
