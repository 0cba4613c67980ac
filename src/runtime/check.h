#pragma once

#include <vector>

#include "config/root.h"
#include "runtime/check_item.h"
#include "runtime/component_registry.h"
#include "tools/log/logger.h"

// What creating the runtime would find wrong with a configuration, found without running
// anything: for `agentctl check`.
namespace agent::runtime {

/// The settings as creation reads them, without running a migration, opening a log file or
/// listening on a port: the logger's level and format, the side servers' addresses and each
/// migration's driver, files and server address.
std::vector<CheckItem> CheckSettings(const config::Settings& settings);

/// Every configured node made, given its logger (derived from `logger`) and initialised as
/// creation does, then connected as serving connects it; nothing runs. Unlike creation, the
/// check goes on past a failure so that every node gets its own item: a node that cannot be
/// built gets creation's error, a built node that nothing connects gets the error serving would
/// give. Items come pipeline by pipeline, sinks, transforms and then generators.
std::vector<CheckItem> CheckPipelines(const config::Root& root, const ComponentRegistry& registry,
                                      const log::Logger& logger);

}  // namespace agent::runtime
