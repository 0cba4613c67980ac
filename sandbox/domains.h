#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sandbox/timeline.h"

namespace agent::sandbox {

/// One page request of the domains API, already validated.
struct DomainsQuery {
  Direction direction = Direction::kAsc;
  std::optional<std::int64_t> bound;  // microseconds since the epoch; none: from the start
  std::size_t limit = 1000;
};

/// The platform's categorised domains: only the update times are kept, every object is
/// generated from (seed, index) when written.
class DomainStore {
 public:
  DomainStore(std::uint64_t seed, std::uint32_t count);

  std::size_t size() const { return timeline_.size(); }
  std::int64_t Latest() const { return timeline_.Latest(); }

  /// The page as a JSON array; with `split_runs` it may end inside a run of equal times.
  std::string Page(const DomainsQuery& query, bool split_runs = false) const;

  /// A new domain categorised at `time`; returns its index.
  std::uint32_t Add(std::int64_t time);
  /// Re-categorises domains at `time`.
  void Touch(std::span<const std::uint32_t> indices, std::int64_t time);

 private:
  void AppendDomain(std::string& out, std::uint32_t index) const;

  std::uint64_t seed_ = 0;
  Timeline timeline_;
};

}  // namespace agent::sandbox
