#pragma once

#include <cstdint>
#include <string>

#include "domain/uuid.h"

namespace agent::domain {

/// One downloaded indicator as stored in the `feeds` table.
///
/// `Body` is the indicator's JSON object exactly as the platform sent it.
struct FeedIndicator {
  UUID ID;
  std::string Type;
  std::string Value;
  std::string Zone;
  /// Time of the last change, microseconds since the Unix epoch (UTC).
  std::int64_t UpdatedAt = 0;
  std::string Body;

  friend bool operator==(const FeedIndicator&, const FeedIndicator&) = default;
};

}  // namespace agent::domain
