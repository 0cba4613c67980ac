#include "app/application.h"

#include <thread>

#include "app/assembly.h"
#include "repository/database.h"
#include "runtime/runtime.h"
#include "tools/metrics/api_metrics.h"
#include "tools/metrics/lag_metrics.h"

namespace agent::app {
namespace {

/// The long-lived objects, built once and shared by every node that uses them.
struct Services {
  std::shared_ptr<repository::Database> db;
  runtime::Dependencies shared;
};

Result<Services> BuildServices() {
  Services s;
  AGENT_TRY_ASSIGN(s.db, repository::NewSQLiteDB());
  AGENT_TRY_ASSIGN(s.shared, NewRepositories(s.db));
  return s;
}

class Agent final : public Application {
 public:
  Agent(Services services, std::unique_ptr<runtime::Runtime> runtime)
      : services_(std::move(services)), runtime_(std::move(runtime)) {}

  ~Agent() override {
    if (serving_.joinable()) serving_.join();
  }

  Status Start(const Context&) override {
    // The pipelines are stopped by the runtime's shutdown, never by cancelling this context.
    serving_ = std::thread([this] {
      if (auto served = runtime_->Serve(root_); !served) {
        std::fprintf(stderr, "Error serving agent: %s\n", served.error().what());
        std::fflush(nullptr);
        std::_Exit(2);
      }
    });
    return {};
  }

  Status Stop(const Context& ctx) override {
    auto stopped = runtime_->Shutdown(ctx);
    if (serving_.joinable()) serving_.join();
    return stopped;
  }

 private:
  Services services_;
  std::unique_ptr<runtime::Runtime> runtime_;
  Context root_;
  std::thread serving_;
};

}  // namespace

Result<std::unique_ptr<Application>> New(const std::string& config_path, const Options& options) {
  auto assembled = [&]() -> Result<std::unique_ptr<Application>> {
    // Before any component can make a request, so that a conflict stops the start.
    AGENT_TRY(metrics::RegisterAPIMetrics());
    AGENT_TRY_ASSIGN(Services services, BuildServices());
    AGENT_TRY_ASSIGN(config::Root root, ReadConfig(config_path));
    // The lag gauges are kept only where a metrics endpoint serves them: keeping them costs a
    // count of the backlog at the start of every replay run.
    if (root.settings.metrics) {
      AGENT_TRY_ASSIGN(services.shared.lag, metrics::DefaultLagMetrics());
    }
    const runtime::ComponentRegistry registry = NewRegistry(services.shared);
    AGENT_TRY_ASSIGN(auto runtime,
                     runtime::Runtime::Create(root, registry, {.stop = options.stop}));
    return std::make_unique<Agent>(std::move(services), std::move(runtime));
  }();
  if (!assembled) return Err(Error::Wrap("assemble agent", assembled.error()));
  return assembled;
}

}  // namespace agent::app
