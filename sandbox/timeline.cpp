#include "sandbox/timeline.h"

#include <algorithm>

namespace agent::sandbox {
namespace {

// Entries of one time keep the order they arrived in: only the time orders the timeline.
bool Before(const Timeline::Entry& a, const Timeline::Entry& b) { return a.time < b.time; }

}  // namespace

std::uint32_t Timeline::Append(std::int64_t time) {
  const auto index = static_cast<std::uint32_t>(times_.size());
  times_.push_back(time);
  const Entry entry{time, index};
  order_.insert(std::upper_bound(order_.begin(), order_.end(), entry, Before), entry);
  return index;
}

void Timeline::Move(std::span<const std::uint32_t> indices, std::int64_t time) {
  if (indices.empty()) return;
  // One pass over the order removes every moved entry, however many there are.
  std::vector<bool> moved(times_.size(), false);
  for (std::uint32_t index : indices) moved[index] = true;
  std::erase_if(order_, [&](const Entry& e) { return moved[e.index]; });
  std::vector<Entry> added;
  for (std::uint32_t index = 0; index < moved.size(); ++index) {
    if (!moved[index]) continue;
    times_[index] = time;
    added.push_back(Entry{time, index});
  }
  const auto at = std::upper_bound(order_.begin(), order_.end(), added.front(), Before);
  order_.insert(at, added.begin(), added.end());
}

}  // namespace agent::sandbox
