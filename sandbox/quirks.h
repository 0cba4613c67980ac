#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "json/value.h"

namespace agent::sandbox {

/// Departures from the polite answers the emulated platform gives by default: what real
/// platforms send and a client must survive. All are off by default; each is a command-line
/// option and a key of "/_control/quirks".
///
/// "Every n-th" counts indicators by their index in the data set, from 1: n = 1 hits every
/// indicator, n = 500 the 500th, the 1000th and so on; 0 hits none.
struct Quirks {
  /// Pages end after `limit` objects even inside a run of equal update times, as a platform
  /// that pages by count alone does. By default a page ends on a run boundary.
  bool split_runs = false;
  /// A JSON null element after every n-th object of a page (by position in the page).
  std::uint32_t null_elements = 0;
  /// Every n-th indicator is written with "updated_at": null; it is still paged by its time.
  std::uint32_t null_times = 0;
  /// Every n-th indicator carries a malformed member that no client reads,
  /// "extensions": {"flag": tru}, which makes the whole page invalid JSON.
  std::uint32_t malformed = 0;
  /// Times written at an offset other than Z (+03:00, -05:30, +14:00, -12:00 or Z, by
  /// indicator) with 0 to 9 fraction digits, each text the same instant as the plain one.
  bool varied_times = false;
  /// Indicator ids in upper case.
  bool upper_ids = false;
};

/// Whether item `index` (from 0) is one of every `n`-th.
inline bool EveryNth(std::uint32_t n, std::uint64_t index) { return n > 0 && (index + 1) % n == 0; }

/// Reads the keys given in `value` (a JSON object) into `quirks`, leaving the others as they
/// are; unknown keys and wrong types are refused before anything changes.
Status UpdateQuirks(Quirks& quirks, const json::Value& value);
json::Value ToJson(const Quirks& quirks);

/// `micros` as an RFC 3339 text the way `quirks` says: six fraction digits and "Z" normally;
/// with `varied_times`, an offset and a digit count chosen by `index`, padded with zeros where
/// the instant needs fewer digits and never cut below what it needs.
void AppendTime(std::string& out, std::int64_t micros, std::uint64_t index, const Quirks& quirks);

}  // namespace agent::sandbox
