#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "repository/database.h"
#include "repository/db_logger.h"
#include "repository/sqlite/statement.h"

namespace agent::repository {

using sqlite::Blob;
using sqlite::Row;
using sqlite::SqlValue;

/// Runs statements on one leased connection, each checked against the context and logged.
class Executor {
 public:
  Executor(sqlite::Connection& conn, const Context& ctx, const DBLogger& logger)
      : conn_(conn), ctx_(ctx), logger_(logger) {}

  /// Runs a statement that returns no rows; the result is the number of rows it changed.
  Result<std::int64_t> Exec(std::string_view sql, std::span<const SqlValue> args = {});
  Result<std::int64_t> Exec(std::string_view sql, std::initializer_list<SqlValue> args) {
    return Exec(sql, std::span<const SqlValue>(args.begin(), args.size()));
  }

  /// Runs a query and hands each row to `on_row`; the result is the number of rows.
  Result<std::int64_t> Query(std::string_view sql, std::span<const SqlValue> args,
                             const std::function<void(const Row&)>& on_row);

  /// Like Query, but a query without rows fails with domain::ErrRecordNotFound().
  Status QueryFirst(std::string_view sql, std::span<const SqlValue> args,
                    const std::function<void(const Row&)>& on_row);

 private:
  Result<std::int64_t> Run(std::string_view sql, std::span<const SqlValue> args,
                           const std::function<void(const Row&)>* on_row, bool first_only);
  Error StatementError(std::string message) const;

  sqlite::Connection& conn_;
  const Context& ctx_;
  const DBLogger& logger_;
};

/// The database bound to one call: the call's context (deadline, cancellation) applies to every
/// statement, and every statement is logged through a logger made from the context's logger.
class Session {
 public:
  using Work = std::function<Status(Executor&)>;

  Session(std::shared_ptr<Database> db, Context ctx)
      : db_(std::move(db)), ctx_(std::move(ctx)), logger_(DBLogger::FromContext(ctx_)) {}

  /// Runs `work` on a reading connection.
  Status Read(const Work& work) const { return Run(Database::Access::Read, work, false); }
  /// Runs `work` on the writing connection; each statement commits on its own.
  Status Write(const Work& work) const { return Run(Database::Access::Write, work, false); }
  /// Runs `work` on the writing connection in one transaction: all of it or nothing.
  Status Transaction(const Work& work) const { return Run(Database::Access::Write, work, true); }

  const Context& context() const { return ctx_; }

 private:
  Status Run(Database::Access access, const Work& work, bool in_transaction) const;

  std::shared_ptr<Database> db_;
  Context ctx_;
  DBLogger logger_;
};

/// A session for one call made with `ctx`.
inline Session WithCtxLogger(const Context& ctx, std::shared_ptr<Database> db) {
  return Session(std::move(db), ctx);
}

}  // namespace agent::repository
