#pragma once

#include <cstdint>
#include <string>

namespace agent {

/// One downloaded indicator as stored in the `feeds` table.
///
/// `ID` holds the canonical 36-character lower-case UUID text; `Body` is the indicator's JSON
/// object exactly as the platform sent it.
struct FeedIndicator {
  std::string ID;
  std::string Type;
  std::string Value;
  std::string Zone;
  /// Time of the last change, microseconds since the Unix epoch (UTC).
  std::int64_t UpdatedAt = 0;
  std::string Body;

  friend bool operator==(const FeedIndicator&, const FeedIndicator&) = default;
};

}  // namespace agent
