#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "base/stop_grace.h"
#include "config/root.h"

namespace agent::runtime {

/// Runs the configured database migrations in configuration order, each to the end before the
/// next. An error that stops one before any of its migrations could run (its files, the server,
/// the migrations table) is "migration: %w"; one while running them is "migrate: %w".
///
/// A stop bounds them (`stop`, ClickHouseMigrator::Up): every statement runs in its work context,
/// and no migration starts once it has begun. An error that only says so is a stop, not a
/// failure: StoppedBy(error, stop.Stopping()).
Status RunMigrations(const StopGrace& stop,
                     const std::optional<std::vector<config::Migration>>& migrations);

/// What can be checked of one migration without reaching its server: its driver, its files and
/// its server address.
Status CheckMigration(const config::Migration& migration);

/// Asks the migration's server "SELECT 1" with its credentials: reads nothing and changes
/// nothing.
Status PingMigrationServer(const config::Migration& migration);

}  // namespace agent::runtime
