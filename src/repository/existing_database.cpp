/*
 * Opens a database file that must already exist and belong to the agent. A temporary raw SQLite
 * connection first compares the file's tables and columns with the agent's schema; only if they
 * all match is the file opened again as a pooled Database. Any failure on the way is returned as
 * an error, before that second open.
 */
#include "repository/existing_database.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <set>

#include "repository/schema.h"

namespace agent::repository {
namespace {

struct CloseConnection {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using RawConnection = std::unique_ptr<sqlite3, CloseConnection>;

/// The names the first column of `sql` returns, `arg` bound to its one parameter if given.
Result<std::set<std::string>> Names(sqlite3* db, const char* sql, std::string_view arg = {}) {
  sqlite3_stmt* stmt = nullptr;
  // A null statement pointer is harmless to finalize, but a prepared one must be finalized on
  // every path, hence the owner created right after this check.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return Err(std::string(sqlite3_errmsg(db)));
  }
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(stmt, &sqlite3_finalize);
  if (!arg.empty()) {
    // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so `arg` must stay
    // alive until the statement is finalized.
    sqlite3_bind_text64(stmt, 1, arg.data(), arg.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  std::set<std::string> names;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    names.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  // The loop also ends on errors such as a lock held beyond the busy timeout; without this check a
  // partial set would look complete.
  if (rc != SQLITE_DONE) return Err(std::string(sqlite3_errmsg(db)));
  return names;
}

/// Looks for the agent's tables and their columns without writing anything: a foreign file is
/// neither converted to WAL nor given tables.
Status CheckAgentTables(const std::string& path, std::chrono::milliseconds lock_wait,
                        Database::Access access) {
  sqlite3* handle = nullptr;
  const int flags = access == Database::Access::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  // SQLite usually supplies a handle even when opening fails, and it must still be closed, so it
  // gets its owner before `rc` is checked. The handle is null only when SQLite could not allocate
  // it, and then the text comes from the code alone.
  RawConnection db(handle);
  if (rc != SQLITE_OK) {
    return Err(Errorf("open '{}': {}", path, handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(db.get(), static_cast<int>(lock_wait.count()));
  auto tables = Names(db.get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!tables) return Err(Errorf("'{}' is not an agent database: {}", path, tables.error()));
  for (const auto* table : {&FeedsTable(), &SinkStatesTable(), &SinkErrorsTable(),
                            &FeedsStatesTable(), &DomainsStatesTable()}) {
    if (!tables->contains(std::string(table->name))) {
      return Err(
          Errorf("'{}' is not an agent database: it has no table \"{}\"", path, table->name));
    }
    AGENT_TRY_ASSIGN(auto columns,
                     Names(db.get(), "SELECT name FROM pragma_table_info(?)", table->name));
    // Only missing columns are refused; extra columns or tables in the file are accepted.
    for (const auto& column : table->columns) {
      if (!columns.contains(std::string(column.name))) {
        return Err(Errorf("'{}' is not an agent database: table \"{}\" has no column \"{}\"", path,
                          table->name, column.name));
      }
    }
  }
  return {};
}

}  // namespace

const Error& ErrNoDatabase() {
  static const Error err("no database");
  return err;
}

Result<std::shared_ptr<Database>> OpenExistingDatabase(const std::string& path,
                                                       std::chrono::milliseconds lock_wait,
                                                       Database::Access access) {
  std::error_code ec;
  // With an error code passed, exists() does not throw and gives false when the path cannot be
  // examined, so that case is also reported as "no database".
  if (!std::filesystem::exists(path, ec)) return Err(Wrapf(ErrNoDatabase(), "open '{}'", path));
  AGENT_TRY(CheckAgentTables(path, lock_wait, access));
  DatabaseOptions options;
  options.connection.busy_timeout = lock_wait;
  options.connection.read_only = access == Database::Access::Read;
  return Database::Open(path, options);
}

}  // namespace agent::repository
