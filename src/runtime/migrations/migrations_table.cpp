/*
 * Keeps the migration history in a ClickHouse table and turns its rows into one state per version.
 * Create comes first, since the other calls need the table. Rows are only inserted, so a version's
 * state is not stored anywhere: Read has the server count the rows per version and state,
 * AddCounts gathers those counts by version, and Read then weighs them against each other. The
 * quoted table name is built once, in the constructor, and goes into each statement.
 */
#include "runtime/migrations/migrations_table.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

#include "runtime/migrations/sql_text.h"

namespace agent::runtime {
namespace {

constexpr std::string_view kTableName = "agent_migrations";
/// Small and append-only: the simplest engine does.
constexpr std::string_view kDefaultEngine = "TinyLog";

/// How often each state was recorded for one version.
struct StateCounts {
  std::int64_t started = 0;
  std::int64_t applied = 0;
  std::int64_t withdrawn = 0;
};

// Takes the whole of `text` or nothing: "12x", an empty field and a number too large for T all
// give nullopt.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// One "version<TAB>state<TAB>count" line of the state query into `counts`.
Status AddCounts(std::string_view line, std::map<std::int64_t, StateCounts>& counts) {
  // With version 42, state "started" and count 2, the tabs sit at 2 and 10: the version is the
  // first 2 characters, the state the 7 from index 3, the count the rest from index 11.
  const auto first = line.find('\t');
  const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
  if (second == std::string_view::npos) {
    return Err(Errorf("unexpected line in the migrations table: '{}'", line));
  }
  const auto version = ParseNumber<std::int64_t>(line.substr(0, first));
  const auto state = line.substr(first + 1, second - first - 1);
  const auto count = ParseNumber<std::int64_t>(line.substr(second + 1));
  if (!version || !count) {
    return Err(Errorf("unexpected line in the migrations table: '{}'", line));
  }
  auto& entry = counts[*version];
  if (state == "started") {
    entry.started += *count;
  } else if (state == "applied") {
    entry.applied += *count;
  } else if (state == "withdrawn") {
    entry.withdrawn += *count;
  } else {
    return Err(Errorf("unexpected state '{}' in the migrations table", state));
  }
  return {};
}

}  // namespace

MigrationsTable::MigrationsTable(ClickHouseClient& client, const std::string& database,
                                 std::string engine, std::optional<std::string> cluster)
    : client_(client),
      table_(database.empty() ? QuoteIdentifier(kTableName)
                              : QuoteIdentifier(database) + "." + QuoteIdentifier(kTableName)),
      engine_(engine.empty() ? std::string(kDefaultEngine) : std::move(engine)),
      cluster_(std::move(cluster)) {}

Status MigrationsTable::Create(const Context& ctx) {
  AGENT_TRY_ASSIGN(
      const std::string exists,
      client_.Execute(ctx, fmt::format("EXISTS TABLE {} FORMAT TabSeparated", table_)));
  // The answer is 1 or 0 followed by a newline, hence a prefix test. IF NOT EXISTS below still
  // matters, as another client may create the table between the two statements.
  if (exists.starts_with("1")) return {};
  const std::string on_cluster = cluster_ ? " ON CLUSTER " + QuoteIdentifier(*cluster_) : "";
  // The engine is a clause of the operator's own (parameters, ORDER BY), so it goes in as written.
  return client_
      .Execute(ctx, fmt::format("CREATE TABLE IF NOT EXISTS {}{} (version Int64, file String, "
                                "state Enum8('started' = 1, 'applied' = 2, 'withdrawn' = 3), "
                                "time DateTime DEFAULT now()) ENGINE = {}",
                                table_, on_cluster, engine_))
      .map([](const std::string&) {});
}

Result<std::map<std::int64_t, MigrationState>> MigrationsTable::Read(const Context& ctx) {
  AGENT_TRY_ASSIGN(
      const std::string answer,
      client_.Execute(ctx, fmt::format("SELECT version, state, count() FROM {} GROUP BY "
                                       "version, state FORMAT TabSeparated",
                                       table_)));
  std::map<std::int64_t, StateCounts> counts;
  std::string_view rest = answer;
  while (!rest.empty()) {
    // Without a final newline `end` is npos: substr takes all that is left and `rest` becomes
    // empty, which ends the loop. An empty table gives no lines and so no states.
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty()) AGENT_TRY(AddCounts(line, counts));
  }

  std::map<std::int64_t, MigrationState> states;
  for (const auto& [version, count] : counts) {
    // One applied row settles a version, whatever else was recorded. Otherwise each withdrawal
    // cancels one start: 2 started and 1 withdrawn is dirty, while 1 and 1 leaves the version out,
    // so it runs again.
    if (count.applied > 0) {
      states[version] = MigrationState::kApplied;
    } else if (count.started > count.withdrawn) {
      states[version] = MigrationState::kDirty;
    }
  }
  return states;
}

Status MigrationsTable::RecordStarted(const Context& ctx, std::int64_t version,
                                      const std::string& file) {
  return Record(ctx, version, file, "started");
}

Status MigrationsTable::RecordApplied(const Context& ctx, std::int64_t version,
                                      const std::string& file) {
  return Record(ctx, version, file, "applied");
}

Status MigrationsTable::Record(const Context& ctx, std::int64_t version, const std::string& file,
                               std::string_view state) {
  // The file name is quoted because it comes from the directory and may hold a quote; the version
  // is an integer and needs none. `time` is left to the column's default.
  return client_
      .Execute(ctx, fmt::format("INSERT INTO {} (version, file, state) VALUES ({}, {}, {})", table_,
                                version, QuoteString(file), QuoteString(state)))
      .map([](const std::string&) {});
}

}  // namespace agent::runtime
