#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/stop_grace.h"
#include "tools/log/logger.h"

namespace agent::app {

/// The assembled agent: every long-lived object built in dependency order, the components
/// registered, the pipeline runtime created from the configuration, and the start and stop hooks.
class Application {
 public:
  virtual ~Application() = default;

  /// Start hook: begins serving in the background and returns at once.
  virtual Status Start(const Context& ctx) = 0;
  /// Stop hook: shuts the pipelines down within `ctx`'s deadline.
  virtual Status Stop(const Context& ctx) = 0;
};

struct Options {
  /// The process logger, for what assembly reports on its own.
  log::Logger logger;
  /// What bounds the agent's outgoing work by a stop, from assembly on (runtime::RuntimeOptions).
  std::shared_ptr<StopGrace> stop;
};

/// Assembles the application from the configuration file at `config_path`. Every configuration,
/// database and component error surfaces here, and so does a stop that cut the migrations short
/// (StoppedBy(error, options.stop->Stopping())).
Result<std::unique_ptr<Application>> New(const std::string& config_path, const Options& options);

}  // namespace agent::app
