#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "config/pipeline.h"

namespace agent::runtime {

/// Runs the configured database migrations in configuration order, each to the end before the
/// next. An error that stops one before any of its migrations could run (its files, the server,
/// the migrations table) is "migration: %w"; one while running them is "migrate: %w".
Status RunMigrations(const std::optional<std::vector<config::Migration>>& migrations);

}  // namespace agent::runtime
