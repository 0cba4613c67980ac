#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domain/feed_indicator.h"

namespace agent::testing {

/// The canonical text of the id of indicator `n`.
inline std::string FeedIDText(std::int64_t n) {
  return fmt::format("00000000-0000-4000-8000-{:012x}", n);
}

/// The id of indicator `n`.
inline domain::UUID FeedID(std::int64_t n) { return *domain::UUID::Parse(FeedIDText(n)); }

inline domain::FeedIndicator Feed(std::int64_t n, std::int64_t updated_at,
                                  std::string type = "ipv4") {
  return domain::FeedIndicator{
      FeedID(n), std::move(type), fmt::format("10.0.{}.{}", n / 256 % 256, n % 256),
      "red",     updated_at,      fmt::format(R"({{"id":"{}","n":{}}})", FeedIDText(n), n)};
}

/// Indicators first..first+count-1, each updated at 1000 + its number.
inline std::vector<domain::FeedIndicator> Feeds(std::int64_t first, std::int64_t count) {
  std::vector<domain::FeedIndicator> feeds;
  for (std::int64_t n = first; n < first + count; ++n) feeds.push_back(Feed(n, 1000 + n));
  return feeds;
}

}  // namespace agent::testing
