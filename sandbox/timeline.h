#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

namespace agent::sandbox {

enum class Direction { kAsc, kDesc };

/// The update times of a growing set of items (indicators or domains, named by index), kept
/// sorted so that a page after a cursor is one binary search away.
///
/// Clients move their cursor to the update time of the last item of a page and ask for what
/// lies strictly beyond it. A page that ended inside a run of items sharing one update time
/// would make the client skip the rest of that run, so pages end on run boundaries: a trailing
/// partial run is left for the next page, and a run longer than the page size is served whole.
/// Asked to, it pages by count alone, as a platform may, so that clients can be tested on it.
class Timeline {
 public:
  struct Entry {
    std::int64_t time = 0;
    std::uint32_t index = 0;
  };

  std::size_t size() const { return times_.size(); }
  std::int64_t TimeOf(std::uint32_t index) const { return times_[index]; }
  /// The newest update time, or 0 when empty.
  std::int64_t Latest() const { return order_.empty() ? 0 : order_.back().time; }

  /// Adds the next item (index = size()) updated at `time`; returns its index.
  std::uint32_t Append(std::int64_t time);
  /// Gives existing items a new update time.
  void Move(std::span<const std::uint32_t> indices, std::int64_t time);

  /// Up to `limit` items accepted by `accept`, in `direction` order, after `bound`: strictly
  /// newer than it ascending, strictly older descending; no bound starts at the oldest or newest.
  /// With `split_runs` a page ends after `limit` items even inside a run of equal times.
  template <class Accept>
  std::vector<std::uint32_t> Page(std::optional<std::int64_t> bound, Direction direction,
                                  std::size_t limit, const Accept& accept,
                                  bool split_runs = false) const;

 private:
  template <class It, class Accept>
  static std::vector<std::uint32_t> Walk(It it, It end, std::size_t limit, const Accept& accept,
                                         bool split_runs);

  std::vector<std::int64_t> times_;  // by index
  std::vector<Entry> order_;         // sorted by time
};

template <class Accept>
std::vector<std::uint32_t> Timeline::Page(std::optional<std::int64_t> bound, Direction direction,
                                          std::size_t limit, const Accept& accept,
                                          bool split_runs) const {
  if (direction == Direction::kAsc) {
    auto start = order_.begin();
    if (bound) {
      start = std::upper_bound(order_.begin(), order_.end(), *bound,
                               [](std::int64_t t, const Entry& e) { return t < e.time; });
    }
    return Walk(start, order_.end(), limit, accept, split_runs);
  }
  auto stop = order_.end();
  if (bound) {
    stop = std::lower_bound(order_.begin(), order_.end(), *bound,
                            [](const Entry& e, std::int64_t t) { return e.time < t; });
  }
  return Walk(std::make_reverse_iterator(stop), order_.rend(), limit, accept, split_runs);
}

template <class It, class Accept>
std::vector<std::uint32_t> Timeline::Walk(It it, It end, std::size_t limit, const Accept& accept,
                                          bool split_runs) {
  std::vector<Entry> taken;
  taken.reserve(limit);
  for (; it != end && taken.size() < limit; ++it) {
    if (accept(it->index)) taken.push_back(*it);
  }
  if (!taken.empty() && !split_runs) {
    const std::int64_t last = taken.back().time;
    bool split = false;
    for (auto probe = it; probe != end && probe->time == last && !split; ++probe) {
      split = accept(probe->index);
    }
    if (split) {
      std::size_t keep = taken.size();
      while (keep > 0 && taken[keep - 1].time == last) --keep;
      if (keep > 0) {
        taken.resize(keep);
      } else {
        for (; it != end && it->time == last; ++it) {
          if (accept(it->index)) taken.push_back(*it);
        }
      }
    }
  }
  std::vector<std::uint32_t> page;
  page.reserve(taken.size());
  for (const Entry& e : taken) page.push_back(e.index);
  return page;
}

}  // namespace agent::sandbox

namespace agent::sandbox {

/// The bound of a page after a client's cursor. Ascending, the cursor is a lower bound.
/// Descending, the walk goes from the newest item down, so the cursor (the oldest time reached)
/// is an upper bound; a cursor at or before the epoch, where every client starts, means "from
/// the newest".
inline std::optional<std::int64_t> BoundAfterCursor(Direction direction,
                                                    std::optional<std::int64_t> cursor) {
  if (direction == Direction::kDesc && cursor && *cursor <= 0) return std::nullopt;
  return cursor;
}

}  // namespace agent::sandbox
