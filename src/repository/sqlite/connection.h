#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"

namespace agent::repository::sqlite {

/// Settings applied to every connection when it is opened.
struct ConnectionOptions {
  /// Opens the existing file for reading only: nothing of it is written, not its journal mode and
  /// not a checkpoint, so a reader beside the agent leaves the file exactly as it was.
  bool read_only = false;
  /// How long a statement waits for a lock held by another connection before failing.
  std::chrono::milliseconds busy_timeout{5000};
  /// Page cache per connection, in KiB. Large enough to keep the `feeds` key index in memory
  /// while hundreds of thousands of random UUIDs are inserted.
  std::int64_t cache_size_kib = 64 * 1024;
  /// Page size of a newly created file (an existing file keeps its own). Indicator rows of about
  /// 1.5 KB fill 4 KiB pages after two rows; 8 KiB pages upsert markedly faster (see
  /// bench_repository).
  int page_size = 8192;
  /// A commit that leaves the WAL this many pages long runs a checkpoint (about 64 MiB): fewer
  /// checkpoints mean fewer fsyncs on the bulk download path.
  int wal_checkpoint_pages = 8192;
  /// So does the this-many-th commit since the last checkpoint. A replay commits its cursor after
  /// every batch, rewriting the same page: thousands of copies of one page make SQLite's WAL
  /// lookups slow for every page read, and the replay of a million indicators ran about a third
  /// slower than that of 100,000 before this rule.
  int wal_checkpoint_commits = 1000;
  /// Prepared statements kept per connection.
  std::size_t statement_cache_size = 32;
};

/// One SQLite connection with its prepared-statement cache. Used by one thread at a time.
///
/// While a context is watched, a running statement is interrupted and a lock wait abandoned as
/// soon as that context ends.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> Open(const std::string& path,
                                                  const ConnectionOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  /// The cached statement for `sql`, prepared on first use; the error text is SQLite's.
  Result<sqlite3_stmt*> Prepare(std::string_view sql);

  /// Runs statements without arguments or results (pragmas, transaction control).
  Status ExecScript(const char* sql);

  /// Watches `ctx` (nullptr: nothing) for the statements run from now on.
  void Watch(const Context* ctx) { watched_ = ctx; }

  /// Rolls back an open transaction, if any, whatever the watched context says.
  void RollbackIfOpen();

  /// SQLite's text for the last failure on this connection.
  std::string LastErrorMessage() const { return sqlite3_errmsg(db_); }
  std::int64_t Changes() const { return sqlite3_changes64(db_); }

 private:
  explicit Connection(const ConnectionOptions& options) : options_(options) {}

  static int OnProgress(void* self);
  static int OnBusy(void* self, int attempt);
  static int OnWalCommit(void* self, sqlite3* db, const char* schema, int wal_pages);

  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    std::list<std::string>::iterator lru_position;
  };
  void EvictOldest();

  ConnectionOptions options_;
  sqlite3* db_ = nullptr;
  const Context* watched_ = nullptr;
  Clock::time_point busy_since_{};
  int commits_since_checkpoint_ = 0;
  /// Statement texts, most recently used first.
  std::list<std::string> lru_;
  std::unordered_map<std::string_view, CachedStatement> statements_;
};

}  // namespace agent::repository::sqlite
