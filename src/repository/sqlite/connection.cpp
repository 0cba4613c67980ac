/*
 * Opens and configures a SQLite connection, caches its prepared statements and controls how it
 * waits, stops and checkpoints. Open registers three callbacks that SQLite calls with the
 * Connection itself as argument: OnBusy while a lock is held elsewhere, OnProgress during long
 * statements and OnWalCommit after commits. The first two consult the context set by Watch, so
 * this must outlive the statements run under it.
 */
#include "repository/sqlite/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

namespace agent::repository::sqlite {

namespace {

/// Virtual-machine steps between two looks at the watched context.
constexpr int kProgressSteps = 1000;

/// Pauses between lock attempts: short at first, since most locks are short-lived.
constexpr std::array<std::chrono::milliseconds, 6> kBusyPauses = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),  std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(20), std::chrono::milliseconds(25)};

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path,
                                                     const ConnectionOptions& options) {
  // The callbacks below keep this raw pointer, so the object lives on the heap and its address
  // stays the same when the unique_ptr moves.
  std::unique_ptr<Connection> conn(new Connection(options));
  const int flags =
      (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_NOMUTEX;
  if (int rc = sqlite3_open_v2(path.c_str(), &conn->db_, flags, nullptr); rc != SQLITE_OK) {
    // sqlite3_open_v2 hands out a handle even on failure; the destructor closes it.
    std::string message =
        conn->db_ != nullptr ? conn->LastErrorMessage() : std::string(sqlite3_errstr(rc));
    return Err(fmt::format("open database '{}': {}", path, message));
  }
  // Plain codes only: Executor::Run compares with SQLITE_BUSY, which an extended busy code would
  // not equal.
  sqlite3_extended_result_codes(conn->db_, 0);
  sqlite3_busy_handler(conn->db_, &Connection::OnBusy, conn.get());
  sqlite3_progress_handler(conn->db_, kProgressSteps, &Connection::OnProgress, conn.get());

  // The page size and the journal mode are the writer's: a reader takes the file as it is.
  const std::string pragmas =
      options.read_only
          ? fmt::format("PRAGMA cache_size=-{};", options.cache_size_kib)
          : fmt::format(
                "PRAGMA page_size={}; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                "PRAGMA cache_size=-{};",
                options.page_size, options.cache_size_kib);
  if (auto st = conn->ExecScript(pragmas.c_str()); !st) {
    return Err(Wrapf(st.error(), "open database '{}'", path));
  }
  // Takes the place of SQLite's automatic checkpoints, which count pages only.
  sqlite3_wal_hook(conn->db_, &Connection::OnWalCommit, conn.get());
  return conn;
}

Connection::~Connection() {
  for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
  sqlite3_close_v2(db_);
}

// The cache keeps ownership of the returned statement, and a later miss may finalize it through
// EvictOldest.
Result<sqlite3_stmt*> Connection::Prepare(std::string_view sql) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    // Splicing moves the list node without copying it, so the stored iterator and the map key, a
    // view of the node's text, stay valid.
    lru_.splice(lru_.begin(), lru_, it->second.lru_position);
    return it->second.stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    return Err(LastErrorMessage());
  }
  if (statements_.size() >= options_.statement_cache_size) EvictOldest();
  // The list holds the copy of the text and the map key points into it, so the caller's `sql` may
  // go away.
  lru_.emplace_front(sql);
  statements_.emplace(lru_.front(), CachedStatement{stmt, lru_.begin()});
  return stmt;
}

void Connection::EvictOldest() {
  auto it = statements_.find(lru_.back());
  sqlite3_finalize(it->second.stmt);
  // The map entry goes before the list node, because its key is a view of that node's string. The
  // cache must not be empty here.
  statements_.erase(it);
  lru_.pop_back();
}

Status Connection::ExecScript(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : LastErrorMessage();
    sqlite3_free(message);
    return Err(std::move(text));
  }
  return {};
}

void Connection::RollbackIfOpen() {
  // Autocommit is on when no transaction is open, which is also the case after SQLite has rolled
  // back by itself.
  if (sqlite3_get_autocommit(db_) != 0) return;
  const Context* watched = watched_;
  // With an ended context still watched, OnProgress could interrupt the rollback itself.
  watched_ = nullptr;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  watched_ = watched;
}

int Connection::OnWalCommit(void* self, sqlite3* db, const char* schema, int wal_pages) {
  auto* conn = static_cast<Connection*>(self);
  // Either limit is enough. With the default 1000 commits and a short WAL, the 999th commit
  // returns here and the 1000th runs the checkpoint and restarts the count.
  if (wal_pages < conn->options_.wal_checkpoint_pages &&
      ++conn->commits_since_checkpoint_ < conn->options_.wal_checkpoint_commits) {
    return SQLITE_OK;
  }
  conn->commits_since_checkpoint_ = 0;
  // Passive, as SQLite's own: it copies what no reader still needs and never waits; what it
  // leaves is taken by a later checkpoint.
  sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // The checkpoint's result is not passed on: an error returned here would make a commit that has
  // already happened look failed.
  return SQLITE_OK;
}

int Connection::OnProgress(void* self) {
  const Context* ctx = static_cast<Connection*>(self)->watched_;
  return ctx != nullptr && ctx->Done() ? 1 : 0;
}

// Returning 0 gives up and the statement fails with SQLITE_BUSY; 1 makes SQLite try the lock
// again. Attempt 0 marks the start of a new wait.
int Connection::OnBusy(void* self, int attempt) {
  auto* conn = static_cast<Connection*>(self);
  const auto now = Clock::now();
  if (attempt == 0) conn->busy_since_ = now;
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - conn->busy_since_);
  if (waited >= conn->options_.busy_timeout) return 0;

  // Attempts 0 to 5 pause 1, 2, 5, 10, 20 and 25 ms, and later ones 25 ms. The time left caps the
  // pause: after 4990 of 5000 ms it is 10 ms.
  const auto pause = std::min(kBusyPauses[std::min<std::size_t>(attempt, kBusyPauses.size() - 1)],
                              conn->options_.busy_timeout - waited);
  if (conn->watched_ == nullptr) {
    std::this_thread::sleep_for(pause);
    return 1;
  }
  return conn->watched_->WaitFor(pause) ? 0 : 1;
}

}  // namespace agent::repository::sqlite
