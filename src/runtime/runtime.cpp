#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/migrations.h"
#include "runtime/runtime_logger.h"

namespace agent::runtime {

namespace {

/// The error of `result` with `context` in front.
template <class T>
Result<T> Wrapped(Result<T> result, std::string_view context) {
  return std::move(result).map_error([&](const Error& e) { return Error::Wrap(context, e); });
}

}  // namespace

Result<std::unique_ptr<Runtime>> Runtime::Create(const config::Root& root,
                                                 const ComponentRegistry& registry,
                                                 RuntimeOptions options) {
  std::unique_ptr<Runtime> runtime(new Runtime());
  if (!options.stop) options.stop = std::make_shared<StopGrace>(kStopReserve);
  runtime->options_ = std::move(options);
  auto& metrics_registry = runtime->options_.metrics_registry ? *runtime->options_.metrics_registry
                                                              : metrics::DefaultRegistry();
  const auto& settings = root.settings;

  AGENT_TRY(RunMigrations(*runtime->options_.stop, settings.migrations));
  if (settings.healthCheck) {
    AGENT_TRY_ASSIGN(runtime->health_,
                     Wrapped(NewHealthServer(*settings.healthCheck), "init health check"));
  }
  if (settings.metrics) {
    AGENT_TRY_ASSIGN(
        runtime->metrics_,
        Wrapped(NewMetricsServer(*settings.metrics, metrics_registry), "init metrics server"));
    AGENT_TRY_ASSIGN(runtime->node_metrics_,
                     Wrapped(NodeMetricFamilies::Register(metrics_registry), "init node metrics"));
  }
  if (settings.pprof) {
    AGENT_TRY_ASSIGN(runtime->pprof_, Wrapped(NewPprofServer(*settings.pprof), "init pprof"));
  }
  AGENT_TRY_ASSIGN(
      runtime->logger_,
      Wrapped(NewRuntimeLogger(settings.logger,
                               runtime->options_.console ? runtime->options_.console : stdout),
              "init logger"));
  runtime->graceful_shutdown_delay_ = settings.gracefulShutdownDelay.ToNanoseconds();

  const NodeEnvironment env{
      &registry, runtime->logger_,
      NodeOptions{settings.startGCAfterMessageProcess, runtime->node_metrics_.get()},
      runtime->options_.stop->Work()};
  for (const auto& config : root.pipelines) {
    auto pipeline = Pipeline::Create(config, env);
    if (!pipeline) {
      return Err(Error::Wrap("init pipeliner",
                             Wrapf(pipeline.error(), "create pipeline '{}'", config.name)));
    }
    runtime->pipelines_.push_back(std::move(*pipeline));
  }
  return runtime;
}

Runtime::~Runtime() {
  CancelPipelines();
  // Without a stop before, nothing bounds the sinks' work but this: it ends at once.
  options_.stop->Begin(WithTimeout(Context(), std::chrono::nanoseconds(0)).first);
  pipelines_.clear();  // each waits for its nodes to drain
}

std::vector<std::pair<Server*, const char*>> Runtime::ServersInStopOrder() const {
  std::vector<std::pair<Server*, const char*>> servers;
  if (pprof_) servers.emplace_back(pprof_.get(), "shutdown pprof");
  if (metrics_) servers.emplace_back(metrics_.get(), "shutdown metrics");
  if (health_) servers.emplace_back(health_.get(), "shutdown healthcheck");
  return servers;
}

void Runtime::CancelPipelines() {
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    shutdown_requested_ = true;
    cancel = cancel_pipelines_;
  }
  // Outside the lock: cancelling runs the callbacks of every context below, and those may need it.
  if (cancel) cancel();
}

Status Runtime::StartPipelines(const Context& ctx) {
  // Checked all first, so that nothing runs when any pipeline cannot start.
  for (const auto& pipeline : pipelines_) AGENT_TRY(pipeline->Ready());
  for (const auto& pipeline : pipelines_) pipeline->Start(ctx);
  return {};
}

Status Runtime::Serve(const Context& ctx) {
  auto [pipelines_ctx, cancel] = WithCancel(ctx);
  std::optional<Error> first_error;
  auto servers = ServersInStopOrder();
  std::size_t started_servers = 0;
  bool stopped_before_start = false;
  {
    std::lock_guard lock(mu_);
    cancel_pipelines_ = cancel;
    serving_ = true;
    stopped_before_start = shutdown_requested_;
    // Started in the reverse of the stop order; Shutdown stops only what started here.
    for (auto it = servers.rbegin(); it != servers.rend() && !shutdown_requested_; ++it) {
      if (auto started = it->first->Start(); !started) {
        // Serving reports it only once everything has ended; say it now as well, so a missing
        // health check or metrics endpoint is not a mystery for the whole run.
        logger_.Error("server failed to start", {{"error", started.error()}});
        if (!first_error) first_error = started.error();
        continue;
      }
      started_.push_back(it->first);
      ++started_servers;
    }
  }
  if (stopped_before_start) cancel();

  if (auto started = StartPipelines(pipelines_ctx); !started) {
    logger_.Log(log::Level::Fatal, "pipeline run", {{"error", started.error()}});
    options_.exit(2);
    cancel();
    if (!first_error) first_error = started.error();
  }
  for (const auto& pipeline : pipelines_) pipeline->Wait();

  std::unique_lock lock(mu_);
  pipelines_drained_ = true;
  cv_.notify_all();
  // The servers serve until Shutdown has stopped them.
  if (started_servers > 0) cv_.wait(lock, [&] { return servers_stopped_; });
  if (first_error) return Err(Error::Wrap("run agent", *first_error));
  return {};
}

Status Runtime::Shutdown(const Context& ctx) {
  options_.stop->Begin(ctx);
  CancelPipelines();
  std::optional<Error> first_error;
  // A delay longer than the stop allows is a failed stop, not a shortened delay.
  if (ctx.WaitFor(graceful_shutdown_delay_)) {
    first_error = Error::Wrap("graceful shutdown delay", *ctx.Err());
  }

  std::vector<Server*> started;
  {
    std::lock_guard lock(mu_);
    started = started_;
  }
  for (const auto& [server, context] : ServersInStopOrder()) {
    if (std::find(started.begin(), started.end(), server) == started.end()) continue;
    if (auto stopped = server->Shutdown(ctx); !stopped && !first_error) {
      first_error = Error::Wrap(context, stopped.error());
    }
  }

  // Registered before taking the lock: on an ended context the callback runs at once, here.
  auto wake = ctx.OnDone([this] {
    std::lock_guard wake_lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  servers_stopped_ = true;
  cv_.notify_all();
  // Values already queued are delivered before the process may end.
  cv_.wait(lock, [&] { return !serving_ || pipelines_drained_ || ctx.Done(); });
  if (serving_ && !pipelines_drained_ && !first_error) {
    first_error = Error::Wrap("wait for pipelines to drain", *ctx.Err());
  }
  if (first_error) return Err(*first_error);
  return {};
}

}  // namespace agent::runtime
