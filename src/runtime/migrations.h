#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "config/pipeline.h"

namespace agent::runtime {

/// Runs the configured database migrations. The agent keeps its own SQLite schema and ships no
/// migration driver, so any configured migration is refused rather than silently skipped.
Status RunMigrations(const std::optional<std::vector<config::Migration>>& migrations);

}  // namespace agent::runtime
