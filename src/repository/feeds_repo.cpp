#include "repository/feeds_repo.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "repository/operation.h"
#include "repository/schema.h"

namespace agent::repository {

namespace {

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

/// "(?,?,?),(?,?,?)..." for `rows` rows of `columns` placeholders.
std::string Placeholders(std::size_t rows, std::size_t columns) {
  std::string row = "(";
  for (std::size_t c = 0; c < columns; ++c) row += c == 0 ? "?" : ",?";
  row += ")";
  std::string out;
  out.reserve(rows * (row.size() + 1));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) out += ",";
    out += row;
  }
  return out;
}

std::string UpsertFeedsSql(std::size_t rows) {
  return fmt::format(
      R"(INSERT INTO "feeds" ("id","type","value","zone","updated_at","body") VALUES {} )"
      R"(ON CONFLICT ("id") DO UPDATE SET "body"="excluded"."body","updated_at"="excluded"."updated_at")",
      Placeholders(rows, 6));
}

std::string UpsertFailedSql(std::size_t rows) {
  return fmt::format(
      R"(INSERT INTO "sink_errors" ("feed_id","name","sent","error_date","error_msg") VALUES {} )"
      R"(ON CONFLICT ("feed_id","name") DO UPDATE SET "sent"="excluded"."sent",)"
      R"("error_date"="excluded"."error_date","error_msg"="excluded"."error_msg")",
      Placeholders(rows, 5));
}

/// The arguments of one insert statement, with the UUID texts they point into.
class BatchArgs {
 public:
  explicit BatchArgs(std::size_t rows) {
    // Reserved up front: the arguments keep pointing into these strings.
    ids_.reserve(rows);
  }

  void Append(const domain::FeedIndicator& f) {
    values_.insert(values_.end(), {Id(f.ID), std::string_view(f.Type), std::string_view(f.Value),
                                   std::string_view(f.Zone), f.UpdatedAt, Blob{f.Body}});
  }
  void Append(const domain::SinkError& e) {
    values_.insert(values_.end(),
                   {Id(e.FeedID), std::string_view(e.Name), std::int64_t{e.Sent ? 1 : 0},
                    e.ErrorDate, std::string_view(e.ErrorMsg)});
  }
  std::span<const SqlValue> values() const { return values_; }

 private:
  std::string_view Id(const domain::UUID& id) { return ids_.emplace_back(id.String()); }

  std::vector<std::string> ids_;
  std::vector<SqlValue> values_;
};

/// Inserts `rows` in statements of at most kInsertBatchSize rows, in order. Several statements
/// share one transaction, so the rows are stored all or not at all.
template <class Rec>
Status InsertInBatches(const Session& session, const std::vector<Rec>& rows,
                       std::string (*sql_for)(std::size_t)) {
  if (rows.empty()) return {};
  auto work = [&](Executor& exec) -> Status {
    for (std::size_t start = 0; start < rows.size(); start += kInsertBatchSize) {
      const auto batch =
          std::span(rows).subspan(start, std::min(kInsertBatchSize, rows.size() - start));
      BatchArgs args(batch.size());
      for (const auto& row : batch) args.Append(row);
      AGENT_TRY(exec.Exec(sql_for(batch.size()), args.values()));
    }
    return {};
  };
  return rows.size() > kInsertBatchSize ? session.Transaction(work) : session.Write(work);
}

/// Which columns of `feeds` a query selects, in this order.
enum class FeedColumns { IDTimeBody, All };

/// Runs a query over `feeds` and appends its rows to `out`.
Status QueryFeeds(Executor& exec, std::string_view sql, std::span<const SqlValue> args,
                  FeedColumns columns, std::vector<domain::FeedIndicator>& out) {
  std::optional<Error> bad_id;
  AGENT_TRY(exec.Query(sql, args, [&](const Row& row) {
    auto id = domain::UUID::Parse(row.View(0));
    if (!id) {
      if (!bad_id) bad_id = Wrapf(id.error(), "stored indicator id '{}'", row.View(0));
      return;
    }
    domain::FeedIndicator& f = out.emplace_back();
    f.ID = *id;
    if (columns == FeedColumns::All) {
      f.Type = row.Text(1);
      f.Value = row.Text(2);
      f.Zone = row.Text(3);
      f.UpdatedAt = row.Int(4);
      f.Body = row.Bytes(5);
    } else {
      f.UpdatedAt = row.Int(1);
      f.Body = row.Bytes(2);
    }
  }));
  if (bad_id) return Err(*bad_id);
  return {};
}

/// Puts `feeds` in the order of the statement that picked them: by time, then by id. Ids are
/// stored as their canonical lower-case text, whose order is that of the UUIDs' bytes. The rows
/// mostly come in that order already.
void SortByPosition(std::vector<domain::FeedIndicator>& feeds) {
  const auto before = [](const domain::FeedIndicator& a, const domain::FeedIndicator& b) {
    return std::tie(a.UpdatedAt, a.ID) < std::tie(b.UpdatedAt, b.ID);
  };
  if (!std::is_sorted(feeds.begin(), feeds.end(), before)) {
    std::sort(feeds.begin(), feeds.end(), before);
  }
}

Status MigrateAll(const Session& session) {
  for (const auto* table : {&FeedsTable(), &SinkStatesTable(), &SinkErrorsTable()}) {
    AGENT_TRY(Migrate(session, *table));
  }
  return {};
}

class SQLiteFeedsRepo final : public domain::FeedsRepo {
 public:
  explicit SQLiteFeedsRepo(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Status Save(const Context& ctx, const std::vector<domain::FeedIndicator>& feeds) override {
    Operation op(ctx, db_, "repository.FeedsRepo.Save");
    AGENT_TRY_WRAP(InsertInBatches(op.session(), feeds, &UpsertFeedsSql), "save indicators");
    return {};
  }

  Result<std::vector<domain::FeedIndicator>> Get(const Context& ctx,
                                                 const domain::FeedPosition& after) override {
    Operation op(ctx, db_, "repository.FeedsRepo.Get");
    // The page is picked by time and id alone, so that sorting a long run of equal times moves
    // only those two columns, and the bodies of the page are read afterwards by row. They are
    // put in order here rather than by the statement, which would copy every body through its
    // sorter.
    static const auto page_sql = [](std::string_view after_condition) {
      return fmt::format(
          R"(SELECT "f"."id","f"."updated_at","f"."body" FROM (SELECT "rowid" AS "k" FROM "feeds" )"
          R"(WHERE {} ORDER BY "updated_at" ASC,"id" ASC LIMIT {}) JOIN "feeds" AS "f" )"
          R"(ON "f"."rowid" = "k")",
          after_condition, kPageSize);
    };
    static const std::string after_time = page_sql(R"("updated_at" > ?1)");
    static const std::string after_id =
        page_sql(R"("updated_at" >= ?1 AND ("updated_at" > ?1 OR "id" > ?2))");
    std::vector<domain::FeedIndicator> feeds;
    feeds.reserve(kPageSize);
    const std::string id = after.ID ? after.ID->String() : std::string();
    const SqlValue args[] = {after.UpdatedAt, std::string_view(id)};
    auto st = op.session().Read([&](Executor& exec) {
      return after.ID
                 ? QueryFeeds(exec, after_id, args, FeedColumns::IDTimeBody, feeds)
                 : QueryFeeds(exec, after_time, std::span(args, 1), FeedColumns::IDTimeBody, feeds);
    });
    if (!st) return Err(Wrapf(st.error(), "get indicators from {}", after.UpdatedAt));
    SortByPosition(feeds);
    return feeds;
  }

  Result<std::vector<domain::FeedIndicator>> Find(const Context& ctx,
                                                  const std::vector<domain::UUID>& ids) override {
    Operation op(ctx, db_, "repository.FeedsRepo.Find");
    std::vector<domain::FeedIndicator> feeds;
    if (ids.empty()) return feeds;
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    std::vector<SqlValue> args;
    std::string in;
    for (const auto& id : ids) {
      in += in.empty() ? "?" : ",?";
      args.emplace_back(std::string_view(texts.emplace_back(id.String())));
    }
    const std::string sql =
        fmt::format(R"(SELECT "id","updated_at","body" FROM "feeds" WHERE "id" IN ({}))", in);
    auto st = op.session().Read([&](Executor& exec) {
      return QueryFeeds(exec, sql, args, FeedColumns::IDTimeBody, feeds);
    });
    if (!st) return Err(Error::Wrap("find indicators", st.error()));
    SortByPosition(feeds);
    return feeds;
  }

  Result<domain::SinkState> CreateState(const Context& ctx, std::string_view name) override {
    Operation op(ctx, db_, "repository.FeedsRepo.CreateState");
    AGENT_TRY_WRAP(SaveState(op.session(), name, 0), fmt::format("create sink state: '{}'", name));
    return domain::SinkState{std::string(name), 0};
  }

  Result<domain::SinkState> GetState(const Context& ctx, std::string_view name) override {
    std::optional<domain::SinkState> state;
    {
      Operation op(ctx, db_, "repository.FeedsRepo.GetState");
      const SqlValue args[] = {name};
      auto st = op.session().Read([&](Executor& exec) {
        return exec.QueryFirst(
            R"(SELECT "name","from" FROM "sink_states" WHERE "name" = ? LIMIT 1)", args,
            [&](const Row& row) {
              state = domain::SinkState{row.Text(0), row.Int(1)};
            });
      });
      if (!st && !st.error().Is(domain::ErrRecordNotFound())) {
        return Err(Wrapf(st.error(), "get sink state: '{}'", name));
      }
    }
    if (state) return *state;
    return CreateState(ctx, name);
  }

  Status UpdateState(const Context& ctx, std::string_view name, std::int64_t from,
                     domain::StoreGeneration read_in) override {
    Operation op(ctx, db_, "repository.FeedsRepo.UpdateState");
    std::lock_guard lock(reset_);
    if (read_in != Generation()) return Err(domain::ErrStoreReset());
    AGENT_TRY_WRAP(SaveState(op.session(), name, from), fmt::format("save sink state: '{}'", name));
    return {};
  }

  Result<bool> AdvanceState(const Context& ctx, std::string_view name, std::int64_t expected,
                            std::int64_t from, domain::StoreGeneration read_in) override {
    Operation op(ctx, db_, "repository.FeedsRepo.AdvanceState");
    std::lock_guard lock(reset_);
    if (read_in != Generation()) return Err(domain::ErrStoreReset());
    const SqlValue args[] = {from, name, expected};
    std::int64_t changed = 0;
    auto st = op.session().Write([&](Executor& exec) -> Status {
      AGENT_TRY_ASSIGN(
          changed,
          exec.Exec(R"(UPDATE "sink_states" SET "from" = ? WHERE "name" = ? AND "from" = ?)",
                    args));
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "save sink state: '{}'", name));
    return changed > 0;
  }

  Result<std::vector<domain::FeedIndicator>> GetFailed(const Context& ctx,
                                                       std::string_view name) override {
    Operation op(ctx, db_, "repository.FeedsRepo.GetFailed");
    const std::int64_t cutoff =
        NowMicros() - std::chrono::duration_cast<std::chrono::microseconds>(kResendHoldOff).count();
    const SqlValue args[] = {name, std::int64_t{0}, cutoff};
    std::vector<domain::FeedIndicator> feeds;
    // A failure whose indicator is gone is passed over: it could never be resent, and stopping
    // at it would hold back every later failure of the target.
    static const std::string sql =
        R"(SELECT "id","type","value","zone","updated_at","body" FROM "feeds" WHERE "id" IN )"
        R"((SELECT "feed_id" FROM "sink_errors" WHERE "name" = ? AND "sent" = ? )"
        R"(AND "error_date" < ? AND EXISTS (SELECT 1 FROM "feeds" AS "f" )"
        R"(WHERE "f"."id" = "sink_errors"."feed_id") ORDER BY "error_date" ASC LIMIT 1))";
    auto st = op.session().Read(
        [&](Executor& exec) { return QueryFeeds(exec, sql, args, FeedColumns::All, feeds); });
    if (!st) return Err(Wrapf(st.error(), "get failed indicators: '{}'", name));
    return feeds;
  }

  Status UpsertFailed(const Context& ctx, const std::vector<domain::SinkError>& errors,
                      domain::StoreGeneration read_in) override {
    Operation op(ctx, db_, "repository.FeedsRepo.UpsertFailed");
    if (errors.empty()) return {};
    std::lock_guard lock(reset_);
    if (read_in != Generation()) return Err(domain::ErrStoreReset());
    AGENT_TRY_WRAP(InsertInBatches(op.session(), errors, &UpsertFailedSql),
                   "upsert failed indicators");
    return {};
  }

  Status Drop(const Context& ctx) override {
    Operation op(ctx, db_, "repository.FeedsRepo.Drop");
    std::lock_guard lock(reset_);
    // A new generation before the drop: what earlier reads saw must not be written back into
    // the new tables, even when the drop then fails.
    generation_.fetch_add(1);
    // One transaction: the targets' generators read on meanwhile, and must find the tables.
    AGENT_TRY_WRAP(Recreate(op.session(), {&SinkStatesTable(), &SinkErrorsTable(), &FeedsTable()}),
                   "auto migrate indicators");
    return {};
  }

  domain::StoreGeneration Generation() const override { return {generation_.load()}; }

 private:
  static Status SaveState(const Session& session, std::string_view name, std::int64_t from) {
    const SqlValue args[] = {name, from};
    return session.Write([&](Executor& exec) -> Status {
      AGENT_TRY(exec.Exec(R"(INSERT INTO "sink_states" ("name","from") VALUES (?,?) )"
                          R"(ON CONFLICT ("name") DO UPDATE SET "from"="excluded"."from")",
                          args));
      return {};
    });
  }

  std::shared_ptr<Database> db_;
  // Drop and the writes of cursors and failures take turns: a write checks, under the lock, that
  // no Drop came since its data was read. Writes share one writing connection anyway, so the
  // lock costs them no parallelism.
  std::mutex reset_;
  // Changed only under `reset_`; read without it.
  std::atomic<std::uint64_t> generation_ = 0;
};

}  // namespace

Result<std::shared_ptr<domain::FeedsRepo>> NewFeeds(std::shared_ptr<Database> db) {
  AGENT_TRY(MigrateAll(WithCtxLogger(Context(), db)));
  return ExistingFeeds(std::move(db));
}

std::shared_ptr<domain::FeedsRepo> ExistingFeeds(std::shared_ptr<Database> db) {
  return std::make_shared<SQLiteFeedsRepo>(std::move(db));
}

}  // namespace agent::repository
