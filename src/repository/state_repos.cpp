/*
 * Stores two kinds of state, each as a single row with id 1 in its own table, through one template
 * that takes its record type, SQL and error texts from a traits struct. The factories migrate the
 * table first and only then build the repository. Get reads the row and falls back to Create when
 * there is none. Create and Save both write through Store, whose upsert works whether or not the
 * row exists.
 */
#include "repository/state_repos.h"

#include <fmt/format.h>

#include <string_view>

#include "repository/operation.h"
#include "repository/schema.h"

namespace agent::repository {

namespace {

/// What tells the two single-row state tables apart: their record, statements and error texts.
struct FeedsStateTraits {
  using Record = domain::FeedsState;
  using Interface = domain::FeedsStateRepo;
  static constexpr std::string_view kName = "repository.FeedsStateRepo";
  static const TableDef& Table() { return FeedsStatesTable(); }
  static constexpr std::string_view kMigrateError = "auto migrate feeds state";
  static constexpr std::string_view kCreateError = "create feeds state";
  static constexpr std::string_view kGetError = "get feeds state";
  static constexpr std::string_view kSaveError = "save feeds state";
  static constexpr std::string_view kSelect =
      R"(SELECT "id","user_settings_hash","from","error" FROM "feeds_states" WHERE "id" = 1 LIMIT 1)";
  // On a conflict "excluded" is the row that could not be inserted, so an existing row takes over
  // each new value except the id, which already matches.
  static constexpr std::string_view kUpsert =
      R"(INSERT INTO "feeds_states" ("id","user_settings_hash","from","error") VALUES (?,?,?,?) )"
      R"(ON CONFLICT ("id") DO UPDATE SET "user_settings_hash"="excluded"."user_settings_hash",)"
      R"("from"="excluded"."from","error"="excluded"."error")";

  // Column numbers follow the order of kSelect, so the two must change together. The hash is
  // unsigned but SQLite integers are signed 64-bit: Write stores 18446744073709551615 as -1, and
  // the cast here turns -1 back into the same hash.
  static Record Read(const Row& row) {
    return {row.Int(0), static_cast<std::uint64_t>(row.Int(1)), row.Int(2), row.Text(3)};
  }
  static Status Write(Executor& exec, const Record& r) {
    // The order matches the column list of kUpsert. The error text is only viewed, so the record
    // has to stay alive until Exec returns.
    const SqlValue args[] = {r.ID, static_cast<std::int64_t>(r.UserSettingsHash), r.From,
                             std::string_view(r.Error)};
    AGENT_TRY(exec.Exec(kUpsert, args));
    return {};
  }
};

struct DomainsStateTraits {
  using Record = domain::DomainsState;
  using Interface = domain::DomainsStateRepo;
  static constexpr std::string_view kName = "repository.DomainsStateRepo";
  static const TableDef& Table() { return DomainsStatesTable(); }
  static constexpr std::string_view kMigrateError = "auto migrate domains state";
  static constexpr std::string_view kCreateError = "create domain state";
  static constexpr std::string_view kGetError = "get domain state";
  static constexpr std::string_view kSaveError = "save domain state";
  static constexpr std::string_view kSelect =
      R"(SELECT "id","from","error" FROM "domains_states" WHERE "id" = 1 LIMIT 1)";
  static constexpr std::string_view kUpsert =
      R"(INSERT INTO "domains_states" ("id","from","error") VALUES (?,?,?) )"
      R"(ON CONFLICT ("id") DO UPDATE SET "from"="excluded"."from","error"="excluded"."error")";

  static Record Read(const Row& row) { return {row.Int(0), row.Int(1), row.Text(2)}; }
  static Status Write(Executor& exec, const Record& r) {
    const SqlValue args[] = {r.ID, r.From, std::string_view(r.Error)};
    AGENT_TRY(exec.Exec(kUpsert, args));
    return {};
  }
};

/// A table whose only meaningful row is the one with id 1.
template <class Traits>
class SingleRowStateRepo final : public Traits::Interface {
 public:
  using Record = typename Traits::Record;

  explicit SingleRowStateRepo(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // Writes a default record and returns it. The id is not set here as it is in Save, so Get finds
  // this row again only because a default record is expected to carry id 1.
  Result<Record> Create(const Context& ctx) override {
    Operation op(ctx, db_, fmt::format("{}.Create", Traits::kName));
    const Record record{};
    AGENT_TRY_WRAP(Store(op.session(), record), Traits::kCreateError);
    return record;
  }

  Result<Record> Get(const Context& ctx) override {
    std::optional<Record> record;
    {
      // The inner block ends this operation before Create opens one of its own.
      Operation op(ctx, db_, fmt::format("{}.Get", Traits::kName));
      auto st = op.session().Read([&](Executor& exec) {
        return exec.QueryFirst(Traits::kSelect, {},
                               [&](const Row& row) { record = Traits::Read(row); });
      });
      // A missing row is no failure here: the record stays empty and the code below creates it.
      // Other errors are returned, so a failed read never overwrites stored state with defaults.
      if (!st && !st.error().Is(domain::ErrRecordNotFound())) {
        return Err(Error::Wrap(Traits::kGetError, st.error()));
      }
    }
    if (record) return *record;
    return Create(ctx);
  }

  Status Save(const Context& ctx, std::optional<Record> state) override {
    Operation op(ctx, db_, fmt::format("{}.Save", Traits::kName));
    // Passing no state resets the row to a default record. The id is forced to 1 whatever the
    // caller supplied, because kSelect looks at no other row.
    Record record = state.value_or(Record{});
    record.ID = 1;
    AGENT_TRY_WRAP(Store(op.session(), record), Traits::kSaveError);
    return {};
  }

 private:
  static Status Store(const Session& session, const Record& record) {
    return session.Write([&](Executor& exec) { return Traits::Write(exec, record); });
  }

  std::shared_ptr<Database> db_;
};

template <class Traits>
Result<std::shared_ptr<typename Traits::Interface>> NewStateRepo(std::shared_ptr<Database> db) {
  // No caller context exists at this point, so the migration gets a fresh one with the database's
  // logger. The pointer is still needed for that and is moved only in the return below; a failed
  // migration yields no repository.
  AGENT_TRY_WRAP(Migrate(WithCtxLogger(Context(), db), Traits::Table()), Traits::kMigrateError);
  return std::make_shared<SingleRowStateRepo<Traits>>(std::move(db));
}

}  // namespace

Result<std::shared_ptr<domain::FeedsStateRepo>> NewFeedsState(std::shared_ptr<Database> db) {
  return NewStateRepo<FeedsStateTraits>(std::move(db));
}

Result<std::shared_ptr<domain::DomainsStateRepo>> NewDomainsState(std::shared_ptr<Database> db) {
  return NewStateRepo<DomainsStateTraits>(std::move(db));
}

}  // namespace agent::repository
