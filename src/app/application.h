#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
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
};

/// Assembles the application from the configuration file at `config_path`. Every configuration,
/// database and component error surfaces here.
Result<std::unique_ptr<Application>> New(const std::string& config_path, const Options& options);

}  // namespace agent::app
