#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stop_grace.h"
#include "config/root.h"
#include "runtime/component_registry.h"
#include "runtime/node/node_metrics.h"
#include "runtime/pipeline.h"
#include "runtime/servers/servers.h"
#include "tools/log/logger.h"
#include "tools/metrics/registry.h"

namespace agent::runtime {

struct RuntimeOptions {
  /// Where the metrics server reads and node metrics go; nullptr: the process-wide registry.
  metrics::Registry* metrics_registry = nullptr;
  /// Where the runtime logger's console lines go; nullptr: standard output.
  std::FILE* console = nullptr;
  /// Ends the process when a pipeline cannot start; replaceable so that tests can observe it.
  std::function<void(int status)> exit = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  /// What bounds the runtime's outgoing work by a stop: the migrations Create runs and the
  /// sinks' deliveries. Shutdown begins it, unless a stop that came while the runtime was being
  /// created already has. Empty: a grace of the runtime's own, with Runtime::kStopReserve.
  std::shared_ptr<StopGrace> stop;
};

/// The pipeline runtime: the configured pipelines with their nodes and queues, and the optional
/// health-check, metrics and profiling servers.
class Runtime {
 public:
  /// Runs the configured migrations, creates the servers, the runtime logger and then every
  /// pipeline with its nodes initialised. Every configuration and Init error is returned here;
  /// so is a stop that cut the migrations short (RunMigrations).
  static Result<std::unique_ptr<Runtime>> Create(const config::Root& root,
                                                 const ComponentRegistry& registry,
                                                 RuntimeOptions options = {});
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Cancels and drains the pipelines if they still run.
  ~Runtime();

  /// Runs the servers and all pipelines until the pipelines have drained after cancellation
  /// (Shutdown, or the end of `ctx`) and the servers are stopped; returns the first error as
  /// "run agent: %w". A pipeline that cannot start is logged as "pipeline run" at fatal level
  /// and ends the process with status 2. Called once.
  Status Serve(const Context& ctx);

  /// Cancels the pipelines, waits the graceful-shutdown delay, stops the profiling, metrics and
  /// health-check servers in that order, then waits for the pipelines to drain. Everything is
  /// bounded by `ctx`; what could not finish in time is reported as an error. The sinks' outgoing
  /// work may go on until kStopReserve before `ctx`'s deadline, and is then cut short.
  Status Shutdown(const Context& ctx);

  /// What a stop keeps for itself once the outgoing work has ended: the sinks answering the
  /// batches it cut short, the pipelines draining and the process ending.
  static constexpr std::chrono::seconds kStopReserve{3};

  /// The side servers, for tests that need their ports.
  const Server* HealthServer() const { return health_.get(); }
  const Server* MetricsServer() const { return metrics_.get(); }
  const Server* PprofServer() const { return pprof_.get(); }

 private:
  Runtime() = default;
  /// The servers in the order they are stopped, with their error contexts.
  std::vector<std::pair<Server*, const char*>> ServersInStopOrder() const;
  Status StartPipelines(const Context& ctx);
  void CancelPipelines();

  RuntimeOptions options_;
  log::Logger logger_;
  std::chrono::nanoseconds graceful_shutdown_delay_{0};
  std::unique_ptr<Server> health_;
  std::unique_ptr<Server> metrics_;
  std::unique_ptr<Server> pprof_;
  std::shared_ptr<NodeMetricFamilies> node_metrics_;
  std::vector<std::unique_ptr<Pipeline>> pipelines_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;
  bool shutdown_requested_ = false;
  bool servers_stopped_ = false;
  bool pipelines_drained_ = false;
  CancelFunc cancel_pipelines_;
  std::vector<Server*> started_;
};

}  // namespace agent::runtime
