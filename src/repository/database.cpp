/*
 * Lends out SQLite connections, one for writing and a bounded set for reading, and blocks callers
 * while none of their kind is free. Acquire hands a connection out inside a Lease, whose
 * destructor calls Release to return it and wake the waiters. The bookkeeping of what is free is
 * guarded by one mutex.
 */
#include "repository/database.h"

#include <utility>

namespace agent::repository {

// The moved-from lease loses its database pointer, so its destructor returns nothing and the
// connection goes back once.
Database::Lease::Lease(Lease&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      conn_(std::exchange(other.conn_, nullptr)),
      access_(other.access_) {}

Database::Lease::~Lease() {
  if (db_ != nullptr) db_->Release(conn_, access_);
}

Result<std::shared_ptr<Database>> Database::Open(std::string path, DatabaseOptions options) {
  std::shared_ptr<Database> db(new Database(std::move(path), options));
  AGENT_TRY_ASSIGN(db->writer_, sqlite::Connection::Open(db->path_, db->options_.connection));
  return db;
}

Result<Database::Lease> Database::Acquire(const Context& ctx, Access access) {
  // Declared before the lock so that it is released after it: the callback takes the lock.
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    freed_.notify_all();
  });
  std::unique_lock lock(mu_);
  for (;;) {
    if (auto err = ctx.Err()) return Err(*err);
    sqlite::Connection* conn = nullptr;
    if (access == Access::Write) {
      if (!writer_in_use_) {
        writer_in_use_ = true;
        conn = writer_.get();
      }
    } else if (!idle_readers_.empty()) {
      conn = idle_readers_.back();
      idle_readers_.pop_back();
    } else if (readers_.size() < options_.max_readers) {
      // Readers are opened on demand under the lock, so the limit holds: with max_readers 4, a
      // fifth concurrent reader waits.
      AGENT_TRY_ASSIGN(auto opened, sqlite::Connection::Open(path_, options_.connection));
      conn = readers_.emplace_back(std::move(opened)).get();
    }
    if (conn != nullptr) {
      conn->Watch(&ctx);
      return Lease(this, conn, access);
    }
    freed_.wait(lock);
  }
}

void Database::Release(sqlite::Connection* conn, Access access) {
  // An unfinished transaction must end before the next borrower can get the connection.
  conn->RollbackIfOpen();
  conn->Watch(nullptr);
  {
    std::lock_guard lock(mu_);
    if (access == Access::Write) {
      writer_in_use_ = false;
    } else {
      idle_readers_.push_back(conn);
    }
  }
  // Readers and writers wait on the same condition, so waking just one could pick a waiter this
  // connection cannot serve.
  freed_.notify_all();
}

Result<std::shared_ptr<Database>> NewSQLiteDB(std::string path, DatabaseOptions options) {
  return Database::Open(std::move(path), options);
}

}  // namespace agent::repository
