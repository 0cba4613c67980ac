/*
 * Works out the age of a stored instant and counts histogram observations. Observe raises one
 * plain bucket count and the sum; Collect turns the counts into running totals when read.
 */
#include "tools/metrics/series.h"

#include <algorithm>

namespace agent::metrics {

double Age::Value(std::chrono::system_clock::time_point now) const {
  const std::int64_t micros = micros_.load(std::memory_order_relaxed);
  if (micros == kNone) return 0;
  const std::int64_t now_micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  // An instant ahead of `now` would give a negative age, so it is held at 0.
  return static_cast<double>(std::max<std::int64_t>(now_micros - micros, 0)) / 1e6;
}

Histogram::Histogram(std::shared_ptr<const std::vector<double>> bounds)
    : bounds_(std::move(bounds)),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(bounds_->size() + 1)) {}

void Histogram::Observe(double value) {
  // Finds the first bound not below the value: with bounds {1, 5}, 1 goes to bucket 0, 3 to bucket
  // 1 and 9 to the extra last bucket.
  const auto it = std::lower_bound(bounds_->begin(), bounds_->end(), value);
  const auto bucket = static_cast<std::size_t>(it - bounds_->begin());
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

Histogram::Snapshot Histogram::Collect() const {
  Snapshot snapshot;
  snapshot.cumulative.reserve(bounds_->size() + 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i <= bounds_->size(); ++i) {
    // Counts of 2, 1 and 3 become 2, 3 and 6.
    running += counts_[i].load(std::memory_order_relaxed);
    snapshot.cumulative.push_back(running);
  }
  snapshot.sum = sum_.load(std::memory_order_relaxed);
  return snapshot;
}

}  // namespace agent::metrics
