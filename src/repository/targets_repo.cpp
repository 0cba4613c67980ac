/*
 * Reports how far each target has got and lets its failures and cursor be changed. Cursors live in
 * "sink_states", failed deliveries in "sink_errors", and the backlog is counted from "feeds". Each
 * repository method opens an Operation, does its database work inside one session callback and
 * wraps an error with what was being attempted. Methods that take a selection build their SQL and
 * arguments together in SelectionStatement, and the two that change failures first call
 * RequirePresent in the same transaction, so an unknown indicator stops them before anything is
 * modified.
 */
#include "repository/targets_repo.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "domain/repositories.h"
#include "repository/feeds_repo.h"
#include "repository/operation.h"

namespace agent::repository {
namespace {

/// The failure time before which a waiting failure is due, as GetFailed computes it.
std::int64_t DueBefore() {
  // The result is in microseconds since the epoch, the unit it is compared with in "error_date".
  // Callers use a strict comparison, so a failure exactly at this time is not due yet.
  const auto now = std::chrono::system_clock::now() - kResendHoldOff;
  return std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
}

/// The statement `head` restricted to the selection's indicators, with its arguments: the
/// target's name first, then one per indicator. The UUID texts live as long as this object.
class SelectionStatement {
 public:
  // `head` must end inside a WHERE clause, since the filter is appended with AND. For target "a"
  // and two indicators the result is head, then AND "feed_id" IN (?,?), then tail, with the
  // arguments "a", first id, second id. With no indicators the filter is left out and the
  // statement covers everything that `head` matches for the target.
  SelectionStatement(std::string_view head, const domain::FailureSelection& selection,
                     std::string_view tail = {}) {
    // The arguments are views into these strings. Without the reservation a growing vector could
    // move the strings and leave earlier views dangling.
    ids_.reserve(selection.Ids.size());
    // This views the selection's own string, so the selection must outlive the statement object.
    args_.emplace_back(std::string_view(selection.Target));
    std::string in;
    for (const auto& id : selection.Ids) {
      in += in.empty() ? "?" : ",?";
      args_.emplace_back(std::string_view(ids_.emplace_back(id.String())));
    }
    sql_ = std::string(head);
    if (!in.empty()) sql_ += fmt::format(R"( AND "feed_id" IN ({}))", in);
    sql_ += tail;
  }

  const std::string& sql() const { return sql_; }
  std::span<const SqlValue> args() const { return args_; }
  /// The same arguments with `first` in front.
  std::vector<SqlValue> ArgsAfter(SqlValue first) const {
    std::vector<SqlValue> args{first};
    args.insert(args.end(), args_.begin(), args_.end());
    return args;
  }

 private:
  // Copying the object would leave the copy's arguments pointing at the original's strings.
  std::vector<std::string> ids_;
  std::vector<SqlValue> args_;
  std::string sql_;
};

/// The selection's indicators that have no row matched by `present` (a SELECT of "feed_id").
Status RequirePresent(Executor& exec, const domain::FailureSelection& selection,
                      std::string_view present) {
  // An empty selection stands for all failures of the target, so there is nothing that could be
  // missing.
  if (selection.Ids.empty()) return {};
  const SelectionStatement select(present, selection);
  std::vector<std::string> found;
  AGENT_TRY(exec.Query(select.sql(), select.args(),
                       [&](const Row& row) { found.push_back(row.Text(0)); }));
  domain::UnknownFailures unknown{selection.Target, {}};
  for (const auto& id : selection.Ids) {
    // Ids are compared as text, so a stored id matches only in the exact form that String()
    // produces. A missing id that is listed twice is also reported twice.
    if (std::find(found.begin(), found.end(), id.String()) == found.end()) {
      unknown.Ids.push_back(id);
    }
  }
  if (unknown.Ids.empty()) return {};
  return Err(Error::From(std::move(unknown)));
}

// Retrying accepts only unsent failures as present, while purging uses kAnyRow and accepts sent
// ones too. Both texts end in the WHERE clause so that SelectionStatement can extend them.
constexpr std::string_view kWaiting =
    R"(SELECT "feed_id" FROM "sink_errors" WHERE "name" = ? AND "sent" = 0)";
constexpr std::string_view kAnyRow = R"(SELECT "feed_id" FROM "sink_errors" WHERE "name" = ?)";

// Gathers all three figures in one aggregate query. The comparison yields 1 or 0 per row and
// total() adds these up, giving zero instead of NULL when there are no rows. With failure times
// 100, 200 and 300 and a limit of 250, Waiting is 3, Due is 2 and Oldest is 100; with no waiting
// rows the counts are 0 and Oldest is empty.
Status ReadFailures(Executor& exec, std::string_view name, domain::WaitingFailures& out) {
  const SqlValue args[] = {DueBefore(), name};
  return exec.QueryFirst(
      R"(SELECT count(*), total("error_date" < ?), min("error_date") FROM "sink_errors" )"
      R"(WHERE "name" = ? AND "sent" = 0)",
      args, [&](const Row& row) {
        out.Waiting = row.Int(0);
        out.Due = row.Int(1);
        out.Oldest = row.OptionalInt(2);
      });
}

class SQLiteTargetsRepo final : public domain::TargetsRepo {
 public:
  explicit SQLiteTargetsRepo(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Result<std::vector<std::string>> Names(const Context& ctx) override {
    Operation op(ctx, db_, "repository.TargetsRepo.Names");
    std::vector<std::string> names;
    auto st = op.session().Read([&](Executor& exec) -> Status {
      AGENT_TRY(exec.Query(R"(SELECT "name" FROM "sink_states" ORDER BY "name")", {},
                           [&](const Row& row) { names.push_back(row.Text(0)); }));
      return {};
    });
    if (!st) return Err(Error::Wrap("list targets", st.error()));
    return names;
  }

  Result<domain::TargetLag> Lag(const Context& ctx, std::string_view name) override {
    Operation op(ctx, db_, "repository.TargetsRepo.Lag");
    domain::TargetLag lag{.Name = std::string(name)};
    const SqlValue by_name[] = {name};
    auto st = op.session().Read([&](Executor& exec) -> Status {
      // If the query succeeds without a row, Cursor keeps its initial value and the backlog is
      // counted from there.
      AGENT_TRY(exec.Query(R"(SELECT "from" FROM "sink_states" WHERE "name" = ?)", by_name,
                           [&](const Row& row) { lag.Cursor = row.Int(0); }));
      // Built only now because the argument copies the cursor; made before the query above, it
      // would hold the initial value. The comparison is strict: with cursor 50 and rows updated at
      // 40, 50, 60 and 70, Backlog is 2 and OldestUndelivered is 60.
      const SqlValue after[] = {lag.Cursor};
      AGENT_TRY(exec.QueryFirst(
          R"(SELECT count(*), min("updated_at") FROM "feeds" WHERE "updated_at" > ?)", after,
          [&](const Row& row) {
            lag.Backlog = row.Int(0);
            lag.OldestUndelivered = row.OptionalInt(1);
          }));
      return ReadFailures(exec, name, lag.Failures);
    });
    if (!st) return Err(Wrapf(st.error(), "get target lag: '{}'", name));
    return lag;
  }

  Result<domain::WaitingFailures> Failures(const Context& ctx, std::string_view name) override {
    Operation op(ctx, db_, "repository.TargetsRepo.Failures");
    domain::WaitingFailures failures;
    auto st = op.session().Read([&](Executor& exec) { return ReadFailures(exec, name, failures); });
    if (!st) return Err(Wrapf(st.error(), "count failures: '{}'", name));
    return failures;
  }

  Result<domain::StoreSummary> Summary(const Context& ctx) override {
    Operation op(ctx, db_, "repository.TargetsRepo.Summary");
    domain::StoreSummary summary;
    auto st = op.session().Read([&](Executor& exec) -> Status {
      AGENT_TRY(exec.Query(
          R"(SELECT "user_settings_hash","from","error" FROM "feeds_states" WHERE "id" = 1)", {},
          [&](const Row& row) {
            // The id is written as 1 because the WHERE clause fixes it and the query does not
            // select it, so column 0 is already the hash. Without a row, summary.Feeds is left
            // untouched.
            summary.Feeds = domain::FeedsState{1, static_cast<std::uint64_t>(row.Int(0)),
                                               row.Int(1), row.Text(2)};
          }));
      AGENT_TRY(exec.Query(R"(SELECT "from","error" FROM "domains_states" WHERE "id" = 1)", {},
                           [&](const Row& row) {
                             summary.Domains = domain::DomainsState{1, row.Int(0), row.Text(1)};
                           }));
      // An empty table still gives one row, with a count of 0 and a NULL maximum that becomes an
      // empty NewestStored.
      return exec.QueryFirst(R"(SELECT count(*), max("updated_at") FROM "feeds")", {},
                             [&](const Row& row) {
                               summary.Stored = row.Int(0);
                               summary.NewestStored = row.OptionalInt(1);
                             });
    });
    if (!st) return Err(Error::Wrap("summarise store", st.error()));
    return summary;
  }

  // Uses the same strict comparison as Lag, so it tells what the backlog would be if a cursor were
  // moved to `from`.
  Result<std::int64_t> CountAfter(const Context& ctx, std::int64_t from) override {
    Operation op(ctx, db_, "repository.TargetsRepo.CountAfter");
    std::int64_t count = 0;
    const SqlValue args[] = {from};
    auto st = op.session().Read([&](Executor& exec) {
      return exec.QueryFirst(R"(SELECT count(*) FROM "feeds" WHERE "updated_at" > ?)", args,
                             [&](const Row& row) { count = row.Int(0); });
    });
    if (!st) return Err(Wrapf(st.error(), "count indicators after {}", from));
    return count;
  }

  Status ListFailures(const Context& ctx, const domain::FailureSelection& selection, bool with_sent,
                      const std::function<void(const domain::FailureEntry&)>& each) override {
    Operation op(ctx, db_, "repository.TargetsRepo.ListFailures");
    // The left join keeps failures whose indicator is no longer in "feeds"; their type and value
    // are NULL and read as empty strings. The row id breaks ties between equal failure times,
    // which keeps the order stable.
    const SelectionStatement select(
        fmt::format(R"(SELECT "feed_id",f."type",f."value","sent","error_date","error_msg" )"
                    R"(FROM "sink_errors" LEFT JOIN "feeds" AS f ON f."id" = "feed_id" )"
                    R"(WHERE "name" = ?{})",
                    with_sent ? "" : R"( AND "sent" = 0)"),
        selection, R"( ORDER BY "error_date" ASC, "sink_errors"."id" ASC)");
    // The row callback cannot return an error, so the first unreadable id is kept here and
    // reported after the query. Readable rows are still handed to `each`, which means the caller
    // may have received entries even when the result is an error.
    std::optional<Error> bad_id;
    auto st = op.session().Read([&](Executor& exec) -> Status {
      AGENT_TRY(exec.Query(select.sql(), select.args(), [&](const Row& row) {
        auto id = domain::UUID::Parse(row.Text(0));
        if (!id) {
          if (!bad_id) bad_id = Wrapf(id.error(), "stored failure id '{}'", row.Text(0));
          return;
        }
        each({*id, row.Text(1), row.Text(2), row.Int(3) != 0, row.Int(4), row.Text(5)});
      }));
      if (bad_id) return Err(*bad_id);
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "list failures: '{}'", selection.Target));
    return {};
  }

  Result<std::int64_t> RetryFailures(const Context& ctx,
                                     const domain::FailureSelection& selection) override {
    Operation op(ctx, db_, "repository.TargetsRepo.RetryFailures");
    // The rows keep an older failure time: only those still held back move.
    const SelectionStatement update(
        R"(UPDATE "sink_errors" SET "error_date" = min("error_date", ?) )"
        R"(WHERE "name" = ? AND "sent" = 0)",
        selection);
    std::int64_t changed = 0;
    auto st = op.session().Transaction([&](Executor& exec) -> Status {
      AGENT_TRY(RequirePresent(exec, selection, kWaiting));
      // The new time goes first because its placeholder in SET comes before the one for the name.
      // One is subtracted since being due needs a time strictly below the limit: with a limit of
      // 1000, a failure at 1500 moves to 999 and is due at once, while one at 400 stays at 400.
      const auto args = update.ArgsAfter(DueBefore() - 1);
      AGENT_TRY_ASSIGN(changed, exec.Exec(update.sql(), args));
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "retry failures: '{}'", selection.Target));
    return changed;
  }

  Result<std::int64_t> PurgeFailures(const Context& ctx,
                                     const domain::FailureSelection& selection) override {
    Operation op(ctx, db_, "repository.TargetsRepo.PurgeFailures");
    // Unlike a retry, this has no condition on "sent", so an empty selection removes every failure
    // of the target, delivered or not.
    const SelectionStatement remove(R"(DELETE FROM "sink_errors" WHERE "name" = ?)", selection);
    std::int64_t removed = 0;
    auto st = op.session().Transaction([&](Executor& exec) -> Status {
      AGENT_TRY(RequirePresent(exec, selection, kAnyRow));
      AGENT_TRY_ASSIGN(removed, exec.Exec(remove.sql(), remove.args()));
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "purge failures: '{}'", selection.Target));
    return removed;
  }

  Status MoveCursor(const Context& ctx, std::string_view name, std::int64_t from) override {
    Operation op(ctx, db_, "repository.TargetsRepo.MoveCursor");
    // The value is not compared with the current cursor, so it can move either way. Going back
    // from 70 to 50 makes a row updated at 60 count as backlog again.
    const SqlValue args[] = {from, name};
    auto st = op.session().Write([&](Executor& exec) -> Status {
      AGENT_TRY_ASSIGN(auto changed,
                       exec.Exec(R"(UPDATE "sink_states" SET "from" = ? WHERE "name" = ?)", args));
      // No matching row means the target is unknown; that is reported as not found instead of
      // adding a row for it.
      if (changed == 0) return Err(domain::ErrRecordNotFound());
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "move cursor: '{}'", name));
    return {};
  }

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace

std::shared_ptr<domain::TargetsRepo> NewTargets(std::shared_ptr<Database> db) {
  return std::make_shared<SQLiteTargetsRepo>(std::move(db));
}

}  // namespace agent::repository
