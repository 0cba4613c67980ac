#pragma once

#include <cstdint>

namespace agent::rest {

/// The largest page the platform's APIs serve, and the page size for a configured limit outside
/// 1 to 1000.
inline constexpr std::int64_t kMaxPageLimit = 1000;

/// The page size for a configured limit: itself from 1 to 1000, otherwise 1000.
constexpr std::int64_t PageLimit(std::int64_t configured) {
  return configured >= 1 && configured <= kMaxPageLimit ? configured : kMaxPageLimit;
}

}  // namespace agent::rest
