/*
 * Pushes the lag of one delivery target into the metrics gauges. Refresh and RefreshFailures read
 * their numbers from the store through targets_, while Sending, HandedOn and CaughtUp work from
 * what the caller passes and touch no store, so they can run for each batch. Every method returns
 * at once when Off() holds.
 */
#include "components/generators/replay/lag_reporter.h"

namespace agent::components {

void LagReporter::Refresh(const Context& ctx, std::string_view target) const {
  if (Off()) return;
  auto lag = targets_->Lag(ctx, target);
  if (!lag) {
    log::FromContext(ctx).Warn("refresh lag metrics", {{"error", lag.error()}});
    return;
  }
  metrics_->SetBacklog(target, lag->Backlog);
  metrics_->SetOldestUndelivered(target, lag->OldestUndelivered);
  metrics_->SetFailuresWaiting(target, lag->Failures.Waiting);
}

void LagReporter::RefreshFailures(const Context& ctx, std::string_view target) const {
  if (Off()) return;
  auto failures = targets_->Failures(ctx, target);
  if (!failures) {
    log::FromContext(ctx).Warn("refresh lag metrics", {{"error", failures.error()}});
    return;
  }
  metrics_->SetFailuresWaiting(target, failures->Waiting);
}

void LagReporter::Sending(std::string_view target, std::int64_t oldest) const {
  if (!Off()) metrics_->SetOldestUndelivered(target, oldest);
}

void LagReporter::HandedOn(std::string_view target, std::int64_t count) const {
  if (!Off()) metrics_->ReduceBacklog(target, count);
}

// Sets the backlog to 0 outright, which also clears any drift left by the HandedOn count-down;
// nullopt stands for no oldest indicator, unlike a time of 0.
void LagReporter::CaughtUp(std::string_view target) const {
  if (Off()) return;
  metrics_->SetBacklog(target, 0);
  metrics_->SetOldestUndelivered(target, std::nullopt);
}

LagReporter LagReporterOf(const runtime::Dependencies& deps) {
  if (!deps.lag) return {};
  return LagReporter(deps.targets, deps.lag);
}

}  // namespace agent::components
