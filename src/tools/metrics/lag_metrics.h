#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "tools/metrics/registry.h"

// Metrics of how far each delivery target is behind the store, labelled with the target: the
// name of its stored-feeds generator, which keys its cursor and its failures.
namespace agent::metrics {

/// The three lag families, registered together in one registry.
class LagMetrics {
 public:
  /// Registers "delivery_backlog", "delivery_oldest_undelivered_age_seconds" and
  /// "delivery_failures_waiting"; fails when any of them is already registered there.
  static Result<std::shared_ptr<LagMetrics>> Register(Registry& registry);

  /// Stored indicators after the target's cursor.
  void SetBacklog(std::string_view target, std::int64_t backlog) const;
  /// Takes `handed_on` indicators off the backlog, never below 0.
  void ReduceBacklog(std::string_view target, std::int64_t handed_on) const;
  /// The update time of the oldest indicator the target has still to receive; none when it has
  /// them all.
  void SetOldestUndelivered(std::string_view target, std::optional<std::int64_t> micros) const;
  /// Failures of the target still to be resent.
  void SetFailuresWaiting(std::string_view target, std::int64_t waiting) const;

 private:
  std::shared_ptr<GaugeVec> backlog_;
  std::shared_ptr<AgeVec> oldest_;
  std::shared_ptr<GaugeVec> failures_;
};

/// The lag families of the default registry, registered on first use; a registration conflict
/// stays the answer on every call.
Result<std::shared_ptr<LagMetrics>> DefaultLagMetrics();

}  // namespace agent::metrics
