#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "config/root.h"
#include "repository/database.h"
#include "runtime/component_registry.h"
#include "runtime/dependencies.h"

// The steps of assembly that `agentctl check` repeats exactly as the agent takes them.
namespace agent::app {

/// Evaluates the configuration file with the schema modules found beside the running program;
/// "read config: %w" when that fails.
Result<config::Root> ReadConfig(const std::string& config_path);

/// The repositories over `db`, each bringing its tables up to date, as the components share them.
Result<runtime::Dependencies> NewRepositories(const std::shared_ptr<repository::Database>& db);

/// The registry the nodes are built from: every declared component, the agent's and the
/// runtime's built-in ones.
runtime::ComponentRegistry NewRegistry(const runtime::Dependencies& deps);

}  // namespace agent::app
