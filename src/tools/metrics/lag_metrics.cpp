/*
 * Publishes how far each delivery target lags, as three families keyed by a target label. The
 * setters look up the target's series, which With creates on first use, and update its value; a
 * failed lookup changes nothing and is not reported to the caller. DefaultLagMetrics shares one
 * instance bound to the default registry.
 */
#include "tools/metrics/lag_metrics.h"

#include <algorithm>

namespace agent::metrics {

Result<std::shared_ptr<LagMetrics>> LagMetrics::Register(Registry& registry) {
  auto metrics = std::make_shared<LagMetrics>();
  AGENT_TRY_ASSIGN(metrics->backlog_,
                   registry.NewGaugeVec("delivery_backlog",
                                        "Stored indicators after the delivery target's cursor, "
                                        "which the target has still to receive.",
                                        {"target"}));
  // An age family rather than a gauge: the setter stores a point in time and the seconds are
  // computed at rendering, so the value grows without further updates.
  AGENT_TRY_ASSIGN(metrics->oldest_,
                   registry.NewAgeVec("delivery_oldest_undelivered_age_seconds",
                                      "Seconds since the update time of the oldest stored "
                                      "indicator the delivery target has still to receive; 0 "
                                      "when it has them all.",
                                      {"target"}));
  AGENT_TRY_ASSIGN(metrics->failures_,
                   registry.NewGaugeVec("delivery_failures_waiting",
                                        "Failed deliveries of the target that are still to be "
                                        "resent.",
                                        {"target"}));
  return metrics;
}

void LagMetrics::SetBacklog(std::string_view target, std::int64_t backlog) const {
  if (auto gauge = backlog_->With({target})) (*gauge)->Set(static_cast<double>(backlog));
}

// Reads the gauge back and subtracts: a backlog of 10 less 4 becomes 6, while 10 less 12 would be
// -2 and is held at 0.
void LagMetrics::ReduceBacklog(std::string_view target, std::int64_t handed_on) const {
  // One generator per target updates its backlog, so reading and setting need no lock.
  if (auto gauge = backlog_->With({target})) {
    (*gauge)->Set(std::max((*gauge)->Value() - static_cast<double>(handed_on), 0.0));
  }
}

void LagMetrics::SetOldestUndelivered(std::string_view target,
                                      std::optional<std::int64_t> micros) const {
  if (auto age = oldest_->With({target})) (*age)->Set(micros);
}

void LagMetrics::SetFailuresWaiting(std::string_view target, std::int64_t waiting) const {
  if (auto gauge = failures_->With({target})) (*gauge)->Set(static_cast<double>(waiting));
}

Result<std::shared_ptr<LagMetrics>> DefaultLagMetrics() {
  // Registered once, on the first call; registering again for each caller would conflict with the
  // names already in the registry.
  static const Result<std::shared_ptr<LagMetrics>> metrics =
      LagMetrics::Register(DefaultRegistry());
  return metrics;
}

}  // namespace agent::metrics
