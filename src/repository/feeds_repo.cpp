#include "repository/feeds_repo.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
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

void AppendArgs(std::vector<SqlValue>& args, const FeedIndicator& f) {
  args.insert(args.end(),
              {std::string_view(f.ID), std::string_view(f.Type), std::string_view(f.Value),
               std::string_view(f.Zone), f.UpdatedAt, Blob{f.Body}});
}

void AppendArgs(std::vector<SqlValue>& args, const SinkError& e) {
  args.insert(args.end(),
              {std::string_view(e.FeedID), std::string_view(e.Name), std::int64_t{e.Sent ? 1 : 0},
               e.ErrorDate, std::string_view(e.ErrorMsg)});
}

/// Inserts `rows` in statements of at most kInsertBatchSize rows, in order. Several statements
/// share one transaction, so the rows are stored all or not at all.
template <class Rec>
Status InsertInBatches(const Session& session, const std::vector<Rec>& rows,
                       std::string (*sql_for)(std::size_t)) {
  if (rows.empty()) return {};
  auto work = [&](Executor& exec) -> Status {
    std::vector<SqlValue> args;
    for (std::size_t start = 0; start < rows.size(); start += kInsertBatchSize) {
      const auto batch =
          std::span(rows).subspan(start, std::min(kInsertBatchSize, rows.size() - start));
      args.clear();
      for (const auto& row : batch) AppendArgs(args, row);
      AGENT_TRY(exec.Exec(sql_for(batch.size()), args));
    }
    return {};
  };
  return rows.size() > kInsertBatchSize ? session.Transaction(work) : session.Write(work);
}

FeedIndicator ReadFeed(const Row& row, bool all_columns) {
  FeedIndicator f;
  if (all_columns) {
    f.ID = row.Text(0);
    f.Type = row.Text(1);
    f.Value = row.Text(2);
    f.Zone = row.Text(3);
    f.UpdatedAt = row.Int(4);
    f.Body = row.Bytes(5);
  } else {
    f.ID = row.Text(0);
    f.UpdatedAt = row.Int(1);
    f.Body = row.Bytes(2);
  }
  return f;
}

Status MigrateAll(const Session& session) {
  for (const auto* table : {&FeedsTable(), &SinkStatesTable(), &SinkErrorsTable()}) {
    AGENT_TRY(Migrate(session, *table));
  }
  return {};
}

class SQLiteFeedsRepo final : public FeedsRepo {
 public:
  explicit SQLiteFeedsRepo(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Status Save(const Context& ctx, const std::vector<FeedIndicator>& feeds) override {
    Operation op(ctx, db_);
    AGENT_TRY_WRAP(InsertInBatches(op.session(), feeds, &UpsertFeedsSql), "save indicators");
    return {};
  }

  Result<std::vector<FeedIndicator>> Get(const Context& ctx, std::int64_t from) override {
    Operation op(ctx, db_);
    static const std::string sql =
        fmt::format(R"(SELECT "id","updated_at","body" FROM "feeds" WHERE "updated_at" > ? )"
                    R"(ORDER BY "updated_at" ASC LIMIT {})",
                    kPageSize);
    std::vector<FeedIndicator> feeds;
    const SqlValue args[] = {from};
    auto st = op.session().Read([&](Executor& exec) -> Status {
      AGENT_TRY(
          exec.Query(sql, args, [&](const Row& row) { feeds.push_back(ReadFeed(row, false)); }));
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "get indicators from {}", from));
    return feeds;
  }

  Result<SinkState> CreateState(const Context& ctx, std::string_view name) override {
    Operation op(ctx, db_);
    AGENT_TRY_WRAP(SaveState(op.session(), name, 0), fmt::format("create sink state: '{}'", name));
    return SinkState{std::string(name), 0};
  }

  Result<SinkState> GetState(const Context& ctx, std::string_view name) override {
    std::optional<SinkState> state;
    {
      Operation op(ctx, db_);
      const SqlValue args[] = {name};
      auto st = op.session().Read([&](Executor& exec) {
        return exec.QueryFirst(
            R"(SELECT "name","from" FROM "sink_states" WHERE "name" = ? LIMIT 1)", args,
            [&](const Row& row) {
              state = SinkState{row.Text(0), row.Int(1)};
            });
      });
      if (!st && !st.error().Is(ErrRecordNotFound())) {
        return Err(Wrapf(st.error(), "get sink state: '{}'", name));
      }
    }
    if (state) return *state;
    return CreateState(ctx, name);
  }

  Status UpdateState(const Context& ctx, std::string_view name, std::int64_t from) override {
    Operation op(ctx, db_);
    AGENT_TRY_WRAP(SaveState(op.session(), name, from), fmt::format("save sink state: '{}'", name));
    return {};
  }

  Result<std::vector<FeedIndicator>> GetFailed(const Context& ctx, std::string_view name) override {
    Operation op(ctx, db_);
    const std::int64_t cutoff =
        NowMicros() - std::chrono::duration_cast<std::chrono::microseconds>(kResendHoldOff).count();
    const SqlValue args[] = {name, std::int64_t{0}, cutoff};
    std::vector<FeedIndicator> feeds;
    auto st = op.session().Read([&](Executor& exec) -> Status {
      AGENT_TRY(exec.Query(
          R"(SELECT "id","type","value","zone","updated_at","body" FROM "feeds" WHERE "id" IN )"
          R"((SELECT "feed_id" FROM "sink_errors" WHERE "name" = ? AND "sent" = ? )"
          R"(AND "error_date" < ? ORDER BY "error_date" ASC LIMIT 1))",
          args, [&](const Row& row) { feeds.push_back(ReadFeed(row, true)); }));
      return {};
    });
    if (!st) return Err(Wrapf(st.error(), "get failed indicators: '{}'", name));
    return feeds;
  }

  Status UpsertFailed(const Context& ctx, const std::vector<SinkError>& errors) override {
    Operation op(ctx, db_);
    AGENT_TRY_WRAP(InsertInBatches(op.session(), errors, &UpsertFailedSql),
                   "upsert failed indicators");
    return {};
  }

  Status Drop(const Context& ctx) override {
    Operation op(ctx, db_);
    AGENT_TRY_WRAP(DropTable(op.session(), SinkStatesTable()), "auto migrate sinks states");
    AGENT_TRY_WRAP(DropTable(op.session(), SinkErrorsTable()), "auto migrate failed indicators");
    AGENT_TRY_WRAP(DropTable(op.session(), FeedsTable()), "auto migrate indicators");
    return MigrateAll(op.session());
  }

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
};

}  // namespace

Result<std::shared_ptr<FeedsRepo>> NewFeeds(std::shared_ptr<Database> db) {
  AGENT_TRY(MigrateAll(WithCtxLogger(Context(), db)));
  return std::make_shared<SQLiteFeedsRepo>(std::move(db));
}

}  // namespace agent::repository
