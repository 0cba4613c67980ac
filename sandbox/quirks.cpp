/*
 * Reads and writes the quirk settings as JSON and formats timestamps under them. UpdateQuirks and
 * ToJson use the same six keys, so a new quirk has to be added to both. With varied times on,
 * AppendTime derives the offset and the fraction length from the time and the index, without
 * randomness, so the same record is written the same way again.
 */
#include "sandbox/quirks.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox {
namespace {

// Offsets from UTC in seconds; the third is -05:30.
constexpr int kOffsets[] = {0, 3 * 3600, -(5 * 3600 + 1800), 14 * 3600, -12 * 3600};
// Length of "YYYY-MM-DDTHH:MM:SS": the fraction, if any, starts here.
constexpr std::size_t kSecondsEnd = 19;
// Stays below the largest 32-bit unsigned value, 4294967295, so the cast in Every is defined.
constexpr double kMaxEvery = 4'000'000'000;

Result<bool> Flag(const json::Value& value, std::string_view key) {
  if (const bool* b = value.AsBool()) return *b;
  return Err(Errorf("\"{}\" must be true or false", key));
}

Result<std::uint32_t> Every(const json::Value& value, std::string_view key) {
  const double* n = value.AsNumber();
  // The range tests must precede the cast, which is undefined for numbers outside the type. A
  // fraction fails the last test: 2.5 casts to 2.
  if (n == nullptr || *n < 0 || *n > kMaxEvery ||
      *n != static_cast<double>(static_cast<std::uint32_t>(*n))) {
    return Err(Errorf("\"{}\" must be a whole number from 0 (off)", key));
  }
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

Status UpdateQuirks(Quirks& quirks, const json::Value& value) {
  const json::Map* map = value.AsMap();
  if (map == nullptr) return Err("the quirks must be a JSON object");
  // Changes go to a copy, so an error at any key leaves `quirks` untouched; keys not given keep
  // their value.
  Quirks next = quirks;
  for (const auto& [key, v] : *map) {
    if (key == "split_runs") {
      AGENT_TRY_ASSIGN(next.split_runs, Flag(v, key));
    } else if (key == "varied_times") {
      AGENT_TRY_ASSIGN(next.varied_times, Flag(v, key));
    } else if (key == "upper_ids") {
      AGENT_TRY_ASSIGN(next.upper_ids, Flag(v, key));
    } else if (key == "null_elements") {
      AGENT_TRY_ASSIGN(next.null_elements, Every(v, key));
    } else if (key == "null_times") {
      AGENT_TRY_ASSIGN(next.null_times, Every(v, key));
    } else if (key == "malformed") {
      AGENT_TRY_ASSIGN(next.malformed, Every(v, key));
    } else {
      return Err(Errorf("unknown quirk \"{}\"", key));
    }
  }
  quirks = next;
  return {};
}

json::Value ToJson(const Quirks& quirks) {
  return json::Map{{"split_runs", quirks.split_runs},
                   {"null_elements", static_cast<double>(quirks.null_elements)},
                   {"null_times", static_cast<double>(quirks.null_times)},
                   {"malformed", static_cast<double>(quirks.malformed)},
                   {"varied_times", quirks.varied_times},
                   {"upper_ids", quirks.upper_ids}};
}

void AppendTime(std::string& out, std::int64_t micros, std::uint64_t index, const Quirks& quirks) {
  if (!quirks.varied_times) {
    rfc3339::Append(out, micros, 0, rfc3339::Fraction::Micros);
    return;
  }
  const int offset = kOffsets[index % std::size(kOffsets)];
  std::string text = rfc3339::Format(micros, offset, rfc3339::Fraction::Trimmed);
  const std::size_t has =
      text.size() > kSecondsEnd && text[kSecondsEnd] == '.'
          ? text.find_first_not_of("0123456789", kSecondsEnd + 1) - (kSecondsEnd + 1)
          : 0;
  // Pads with zeros but never cuts digits. For index 7 and a fraction of ".25", `has` is 2 and
  // `want` 7, so five zeros go in at 22, giving ".2500000"; for index 3 without a fraction, ".000"
  // goes in at 19.
  const std::size_t want = std::max<std::size_t>(index % 10, has);
  if (want > has) {
    const std::size_t at = kSecondsEnd + (has > 0 ? has + 1 : 0);
    text.insert(at, (has > 0 ? "" : ".") + std::string(want - has, '0'));
  }
  out += text;
}

}  // namespace agent::sandbox
