#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "tools/worker/time_source.h"

namespace agent::worker {

/// Runs a job at once and then periodically until the context ends; the only scheduler of the
/// generators. Runs never overlap: the worker runs on the caller's thread.
class Worker {
 public:
  using Job = std::function<Status(const Context&)>;

  Worker(std::chrono::nanoseconds interval, Job job, TimeSource& time = RealTime())
      : interval_(interval), job_(std::move(job)), time_(&time) {}

  /// Runs the job until a run fails (returning its error) or `ctx` ends (returning the context's
  /// error). The first wait is measured from the start of the first run, later waits from the end
  /// of the previous run. A run in progress is not interrupted; the job watches `ctx` itself.
  /// Logs "start" and "stop" through the logger carried by `ctx`.
  Status Run(const Context& ctx);

 private:
  std::chrono::nanoseconds interval_;
  Job job_;
  TimeSource* time_;
};

}  // namespace agent::worker
