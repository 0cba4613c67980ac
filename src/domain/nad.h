#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The records of NAD's reputation-list API, named after its JSON keys.
namespace agent::domain {

/// One reputation list: "external_key", "name", "color" (a colour code, "0" to "7") and "type"
/// ("ip", "dn", "uri" or "md5").
struct NADList {
  /// The list's key in the paths of its dynamic values.
  std::string ExternalKey;
  std::string Name;
  std::string Color;
  std::string Type;

  friend bool operator==(const NADList&, const NADList&) = default;
};

/// One page of a list search: "count", "next", "previous" and "results".
struct NADLists {
  std::int64_t Count = 0;
  /// The address of the next page; empty on the last one.
  std::string Next;
  /// The address of the previous page; empty on the first one.
  std::string Previous;
  std::vector<NADList> Results;

  friend bool operator==(const NADLists&, const NADLists&) = default;
};

/// One value to add to a list: {"value": v}.
struct NADIndicator {
  std::string Value;

  friend bool operator==(const NADIndicator&, const NADIndicator&) = default;
};

}  // namespace agent::domain
