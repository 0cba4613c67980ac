#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "repository/sqlite/connection.h"

namespace agent::repository {

/// Where the agent keeps its database, relative to the working directory.
inline constexpr const char* kDefaultDatabasePath = "workdir/db/db.sqlite";

struct DatabaseOptions {
  sqlite::ConnectionOptions connection;
  /// Connections for reading; readers never wait for the writer under WAL.
  std::size_t max_readers = 4;
};

/// The shared database handle: one writing connection and a small pool of reading connections.
///
/// Writes from this process take turns on the one writing connection, so they never spin on
/// SQLite's file lock against each other; the busy timeout then only governs other processes.
/// Safe for concurrent use; lives as long as the process.
class Database {
 public:
  enum class Access { Read, Write };

  /// A connection on loan; goes back to the pool when destroyed. While on loan it watches the
  /// context it was acquired with.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    sqlite::Connection& operator*() const { return *conn_; }
    sqlite::Connection* operator->() const { return conn_; }

   private:
    friend class Database;
    Lease(Database* db, sqlite::Connection* conn, Access access)
        : db_(db), conn_(conn), access_(access) {}

    Database* db_ = nullptr;
    sqlite::Connection* conn_ = nullptr;
    Access access_ = Access::Read;
  };

  /// Opens (creating when missing) the database file and its writing connection.
  static Result<std::shared_ptr<Database>> Open(std::string path, DatabaseOptions options = {});

  /// Waits for a free connection of the asked kind, at most until `ctx` ends.
  Result<Lease> Acquire(const Context& ctx, Access access);

  const std::string& path() const { return path_; }

 private:
  Database(std::string path, DatabaseOptions options) : path_(std::move(path)), options_(options) {}
  void Release(sqlite::Connection* conn, Access access);

  const std::string path_;
  const DatabaseOptions options_;

  std::mutex mu_;
  std::condition_variable freed_;
  std::unique_ptr<sqlite::Connection> writer_;
  bool writer_in_use_ = false;
  std::vector<std::unique_ptr<sqlite::Connection>> readers_;
  std::vector<sqlite::Connection*> idle_readers_;
};

/// Opens the agent's database at `path` (normally `kDefaultDatabasePath`) in WAL mode with
/// synchronous NORMAL and a 5000 ms busy timeout. Its directory must exist.
Result<std::shared_ptr<Database>> NewSQLiteDB(std::string path = kDefaultDatabasePath,
                                              DatabaseOptions options = {});

}  // namespace agent::repository
