#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "config/root.h"
#include "runtime/migrations/clickhouse_client.h"
#include "runtime/migrations/migration_files.h"
#include "runtime/migrations/migrations_table.h"

namespace agent::runtime {

/// Brings one ClickHouse database up to date with the migration files of one directory.
class ClickHouseMigrator {
 public:
  /// Lists the migration files, then reaches the server and creates the migrations table unless
  /// it exists: everything that must work before any migration runs.
  static Result<std::unique_ptr<ClickHouseMigrator>> New(const config::Migration& migration);
  ClickHouseMigrator(const ClickHouseMigrator&) = delete;
  ClickHouseMigrator& operator=(const ClickHouseMigrator&) = delete;

  /// Applies, in version order, every migration the table does not record as applied, each
  /// file's statements in order, recording each version as it goes. A failed statement leaves
  /// its version dirty, whichever it was. A dirty version stops it before anything runs: its
  /// statements may have taken effect in part, and running them again could apply them twice.
  Status Up();

 private:
  ClickHouseMigrator(std::vector<MigrationFile> files, std::unique_ptr<ClickHouseClient> client,
                     const config::Migration& migration);
  Status Apply(const MigrationFile& file);
  /// The file of `version` by name, or the version alone when no file has it.
  std::string Describe(std::int64_t version) const;

  std::vector<MigrationFile> files_;
  std::unique_ptr<ClickHouseClient> client_;
  MigrationsTable table_;
};

}  // namespace agent::runtime
