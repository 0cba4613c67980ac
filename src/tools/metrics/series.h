#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace agent::metrics {

/// A monotonically increasing value. Updates are lock-free.
class Counter {
 public:
  void Inc() { Add(1); }
  /// Adds `delta`; negative deltas are ignored because a counter never decreases.
  void Add(double delta) {
    if (delta > 0) value_.fetch_add(delta, std::memory_order_relaxed);
  }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_ = 0;
};

/// A value that can go up and down, or be set outright. Updates are lock-free.
class Gauge {
 public:
  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  void Add(double delta) { value_.fetch_add(delta, std::memory_order_relaxed); }
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_ = 0;
};

/// A gauge of the seconds elapsed since a stored wall-clock instant, worked out when the series is
/// read, so that it keeps growing between updates; 0 while no instant is stored or when the
/// instant lies ahead. Updates are lock-free.
class Age {
 public:
  /// Stores an instant in microseconds since the Unix epoch, or clears it.
  void Set(std::optional<std::int64_t> micros) {
    micros_.store(micros.value_or(kNone), std::memory_order_relaxed);
  }
  /// The age at `now`, in seconds.
  double Value(std::chrono::system_clock::time_point now) const;

 private:
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> micros_ = kNone;
};

/// Observations counted into fixed buckets, with their sum. Updates are lock-free; a snapshot
/// taken while observations arrive may lag by the observations in flight.
class Histogram {
 public:
  /// `bounds` are the inclusive upper bounds, strictly increasing; +Inf is implicit.
  explicit Histogram(std::shared_ptr<const std::vector<double>> bounds);

  void Observe(double value);

  struct Snapshot {
    std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf
    double sum = 0;
  };
  Snapshot Collect() const;
  const std::vector<double>& Bounds() const { return *bounds_; }

 private:
  std::shared_ptr<const std::vector<double>> bounds_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // per bucket, the last one is +Inf
  std::atomic<double> sum_ = 0;
};

}  // namespace agent::metrics
