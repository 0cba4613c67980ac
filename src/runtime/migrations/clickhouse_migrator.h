#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/stop_grace.h"
#include "config/root.h"
#include "runtime/migrations/clickhouse_client.h"
#include "runtime/migrations/migration_files.h"
#include "runtime/migrations/migrations_table.h"

namespace agent::runtime {

/// Brings one ClickHouse database up to date with the migration files of one directory.
class ClickHouseMigrator {
 public:
  /// Lists the migration files, then reaches the server and creates the migrations table unless
  /// it exists, within `ctx`: everything that must work before any migration runs.
  static Result<std::unique_ptr<ClickHouseMigrator>> New(const Context& ctx,
                                                         const config::Migration& migration);
  ClickHouseMigrator(const ClickHouseMigrator&) = delete;
  ClickHouseMigrator& operator=(const ClickHouseMigrator&) = delete;

  /// Applies, in version order, every migration the table does not record as applied, each
  /// file's statements in order, recording each version as it goes. A failed statement leaves
  /// its version dirty, whichever it was. A dirty version stops it before anything runs: its
  /// statements may have taken effect in part, and running them again could apply them twice.
  ///
  /// Its statements run in `stop`'s work context. Once the stop has begun no version starts, and
  /// the one in progress goes on within the grace: stopped between two of its statements it would
  /// be left dirty as surely as with one cut off. What the grace does cut off is left dirty like
  /// any other failure.
  Status Up(const StopGrace& stop);

 private:
  ClickHouseMigrator(std::vector<MigrationFile> files, std::unique_ptr<ClickHouseClient> client,
                     const config::Migration& migration);
  Status Apply(const Context& ctx, const MigrationFile& file);
  /// The file of `version` by name, or the version alone when no file has it.
  std::string Describe(std::int64_t version) const;

  std::vector<MigrationFile> files_;
  std::unique_ptr<ClickHouseClient> client_;
  MigrationsTable table_;
};

}  // namespace agent::runtime
