#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "runtime/migrations/clickhouse_client.h"

namespace agent::runtime {

/// Where a migration stands in the migrations table.
enum class MigrationState {
  /// Started and not known to have finished: some of its statements may have taken effect.
  kDirty,
  kApplied,
};

/// The record of migrations in the database, table `agent_migrations`. It only ever grows (the
/// configured engine may be one without deletes): each attempt adds a "started" row, then an
/// "applied" row when every statement succeeded. An attempt that fails leaves its version dirty,
/// until the operator, having repaired the database, records it "applied" or "withdrawn" (to
/// run it again).
class MigrationsTable {
 public:
  /// The table in `database` (the connection's database when empty), created `ON CLUSTER
  /// cluster` when a cluster is given, with `engine` (TinyLog when empty).
  MigrationsTable(ClickHouseClient& client, const std::string& database, std::string engine,
                  std::optional<std::string> cluster);

  /// Creates the table unless the server has it: asked first, since on a cluster the creation is
  /// distributed DDL, which waits for every host, one that is down included, even when there is
  /// nothing to create. Like every call here, its statements run in `ctx`.
  Status Create(const Context& ctx);

  /// The recorded versions that are applied or dirty; versions never started, or whose every
  /// attempt was withdrawn, are absent.
  Result<std::map<std::int64_t, MigrationState>> Read(const Context& ctx);

  Status RecordStarted(const Context& ctx, std::int64_t version, const std::string& file);
  Status RecordApplied(const Context& ctx, std::int64_t version, const std::string& file);

 private:
  Status Record(const Context& ctx, std::int64_t version, const std::string& file,
                std::string_view state);

  ClickHouseClient& client_;
  std::string table_;
  std::string engine_;
  std::optional<std::string> cluster_;
};

}  // namespace agent::runtime
