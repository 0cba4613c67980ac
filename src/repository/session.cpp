/*
 * Runs SQL for one call on a leased connection and turns SQLite result codes into the repository's
 * errors. Session::Run leases the connection, wraps it in an Executor and hands that to the
 * caller's work, with a transaction around it when asked. Exec, Query and QueryFirst all go
 * through Executor::Run, which checks the context, prepares, binds, steps and logs.
 */
#include "repository/session.h"

#include "domain/repositories.h"

namespace agent::repository {

Error Executor::StatementError(std::string message) const {
  // An interrupted statement or abandoned lock wait reports why the context ended.
  if (auto err = ctx_.Err()) return *err;
  return Error(std::move(message));
}

Result<std::int64_t> Executor::Run(std::string_view sql, std::span<const SqlValue> args,
                                   const std::function<void(const Row&)>* on_row, bool first_only) {
  const auto begin = Clock::now();
  std::int64_t rows = 0;
  // Failures leave through here, so each is logged with the rows read so far. Without a bound
  // statement the raw SQL text is logged.
  auto fail = [&](const Error& err, const sqlite::BoundStatement* stmt) -> Result<std::int64_t> {
    logger_.Trace(
        ctx_, begin,
        [&] {
          return std::pair{stmt != nullptr ? stmt->ExpandedSql() : std::string(sql), rows};
        },
        err);
    return Err(err);
  };

  if (auto err = ctx_.Err()) return fail(*err, nullptr);
  auto prepared = conn_.Prepare(sql);
  if (!prepared) return fail(StatementError(prepared.error().message()), nullptr);

  sqlite::BoundStatement stmt(*prepared, args);
  if (stmt.bind_result() != SQLITE_OK) return fail(Error(conn_.LastErrorMessage()), &stmt);

  int rc = SQLITE_ROW;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    ++rows;
    if (on_row != nullptr) (*on_row)(stmt.CurrentRow());
    // Leaves `rc` at SQLITE_ROW, which is why the check below accepts that code as success.
    if (first_only) break;
  }
  // The lock wait ran out while the context was still live. If the context has ended, the next
  // check reports its error instead.
  if (rc == SQLITE_BUSY && !ctx_.Err()) return fail(domain::ErrDatabaseLocked(), &stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    return fail(StatementError(conn_.LastErrorMessage()), &stmt);
  }
  if (first_only && rows == 0) return fail(domain::ErrRecordNotFound(), &stmt);

  const std::int64_t affected = on_row != nullptr ? rows : conn_.Changes();
  logger_.Trace(
      ctx_, begin,
      [&] {
        return std::pair{stmt.ExpandedSql(), affected};
      },
      std::nullopt);
  return affected;
}

Result<std::int64_t> Executor::Exec(std::string_view sql, std::span<const SqlValue> args) {
  return Run(sql, args, nullptr, false);
}

Result<std::int64_t> Executor::Query(std::string_view sql, std::span<const SqlValue> args,
                                     const std::function<void(const Row&)>& on_row) {
  return Run(sql, args, &on_row, false);
}

Status Executor::QueryFirst(std::string_view sql, std::span<const SqlValue> args,
                            const std::function<void(const Row&)>& on_row) {
  AGENT_TRY(Run(sql, args, &on_row, true));
  return {};
}

Status Session::Run(Database::Access access, const Work& work, bool in_transaction) const {
  AGENT_TRY_ASSIGN(auto lease, db_->Acquire(ctx_, access));
  Executor exec(*lease, ctx_, logger_);
  if (!in_transaction) return work(exec);

  // IMMEDIATE takes the write lock up front, so the transaction cannot fail half-way for want
  // of a lock that another connection took in between.
  AGENT_TRY(exec.Exec("BEGIN IMMEDIATE"));
  if (auto st = work(exec); !st) {
    lease->RollbackIfOpen();
    return st;
  }
  // Exec checks the context first, so a context that ended during `work` prevents the commit and
  // the changes are rolled back.
  if (auto st = exec.Exec("COMMIT"); !st) {
    lease->RollbackIfOpen();
    return Err(st.error());
  }
  return {};
}

}  // namespace agent::repository
