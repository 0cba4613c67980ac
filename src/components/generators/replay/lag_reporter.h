#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "domain/targets.h"
#include "runtime/dependencies.h"
#include "tools/log/logger.h"
#include "tools/metrics/lag_metrics.h"

namespace agent::components {

/// Keeps the lag gauges of a delivery target current on its stored-feeds generators' schedule:
/// a count from the store at the start of a replay run, a count-down as batches are handed on,
/// and the waiting failures when a run ends. Does nothing when metrics are off (the default).
class LagReporter {
 public:
  LagReporter() = default;
  LagReporter(std::shared_ptr<domain::TargetsRepo> targets,
              std::shared_ptr<metrics::LagMetrics> metrics)
      : targets_(std::move(targets)), metrics_(std::move(metrics)) {}

  /// Reads the whole lag of `target` from the store. A failed read is logged on the context's
  /// logger and leaves the gauges as they were: it never stops a run.
  void Refresh(const Context& ctx, std::string_view target) const;
  /// Reads only the waiting failures of `target`.
  void RefreshFailures(const Context& ctx, std::string_view target) const;
  /// A batch whose oldest indicator was updated at `oldest` is on its way.
  void Sending(std::string_view target, std::int64_t oldest) const;
  /// `count` indicators were handed on.
  void HandedOn(std::string_view target, std::int64_t count) const;
  /// Nothing is left after the cursor.
  void CaughtUp(std::string_view target) const;

 private:
  bool Off() const { return !targets_ || !metrics_; }

  std::shared_ptr<domain::TargetsRepo> targets_;
  std::shared_ptr<metrics::LagMetrics> metrics_;
};

/// The reporter of the components' shared lag gauges; off when metrics are not configured.
LagReporter LagReporterOf(const runtime::Dependencies& deps);

}  // namespace agent::components
