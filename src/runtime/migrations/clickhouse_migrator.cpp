/*
 * Applies the migration files of one directory to a ClickHouse server and records each attempt in
 * the migrations table. New gathers what a run needs: the file list, a client and a table that
 * exists. Up reads the recorded states once, refuses to go on if a version is dirty, then hands
 * each unrecorded file to Apply in list order. Apply puts a file's statements between a "started"
 * and an "applied" row, so a failure between the two leaves the version dirty for the next Up to
 * find.
 */
#include "runtime/migrations/clickhouse_migrator.h"

#include <fmt/format.h>

#include <algorithm>

#include "runtime/migrations/sql_text.h"

namespace agent::runtime {
namespace {

constexpr std::string_view kResolve =
    "repair the database by hand, then record the version in the migrations table as 'applied' "
    "(done) or 'withdrawn' (to run it again)";

}  // namespace

Result<std::unique_ptr<ClickHouseMigrator>> ClickHouseMigrator::New(
    const Context& ctx, const config::Migration& migration) {
  if (migration.driver != "clickhouse") {
    return Err(Errorf("unsupported migration driver '{}'", migration.driver));
  }
  AGENT_TRY_ASSIGN(auto files, ListMigrationFiles(migration.path));
  AGENT_TRY_ASSIGN(auto client, ClickHouseClient::New(migration.credentials));
  std::unique_ptr<ClickHouseMigrator> migrator(
      new ClickHouseMigrator(std::move(files), std::move(client), migration));
  AGENT_TRY_WRAP(migrator->table_.Create(ctx), "create migrations table");
  return migrator;
}

// table_ binds to *client_, so client_ must be initialized first; that follows from the
// declaration order in the class, not from this list.
ClickHouseMigrator::ClickHouseMigrator(std::vector<MigrationFile> files,
                                       std::unique_ptr<ClickHouseClient> client,
                                       const config::Migration& migration)
    : files_(std::move(files)),
      client_(std::move(client)),
      table_(*client_, migration.credentials.database, migration.engine, migration.clusterName) {}

Status ClickHouseMigrator::Up(const StopGrace& stop) {
  const auto states = table_.Read(stop.Work());
  if (!states) return Err(Error::Wrap("read migrations table", states.error()));
  // The states are checked before any file is applied, so even a dirty version later than the
  // first pending one stops the run.
  for (const auto& [version, state] : *states) {
    if (state == MigrationState::kDirty) {
      return Err(
          Errorf("migration {} is dirty: it was started and did not finish, so part of it may have "
                 "taken effect; {}",
                 Describe(version), kResolve));
    }
  }
  for (const auto& file : files_) {
    if (states->contains(file.version)) continue;
    if (auto stopping = stop.Stopping().Err()) {
      return Err(Wrapf(*stopping, "stopped before migration {}", Describe(file.version)));
    }
    AGENT_TRY(Apply(stop.Work(), file));
  }
  return {};
}

Status ClickHouseMigrator::Apply(const Context& ctx, const MigrationFile& file) {
  const std::string migration = Describe(file.version);
  // Read before the start is recorded: a file that cannot be read then leaves no row, and its
  // version stays pending.
  AGENT_TRY_ASSIGN(const std::string text, ReadMigrationFile(file));
  const auto statements = SplitStatements(text);
  AGENT_TRY_WRAP(table_.RecordStarted(ctx, file.version, file.name),
                 fmt::format("migration {}: record start", migration));

  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto done = client_->Execute(ctx, statements[i]);
    if (done) continue;
    // Even a statement the server refused may have changed the database: CREATE TABLE ... AS
    // SELECT keeps the table it made, an INSERT ... SELECT stopped by a limit what it wrote, and
    // an ON CLUSTER statement that timed out goes on running on the hosts. Only the operator can
    // tell what took effect.
    const Error& failure = done.error();
    return Err(Error::WithCause(
        fmt::format("migration {} is left dirty: statement {} of {}: {}; {}", migration, i + 1,
                    statements.size(), failure.message(), kResolve),
        failure));
  }
  // If this insert fails, every statement has run but the table may hold only the start, which the
  // next run reads as dirty.
  AGENT_TRY_WRAP(table_.RecordApplied(ctx, file.version, file.name),
                 fmt::format("migration {} is left dirty: record it applied", migration));
  return {};
}

std::string ClickHouseMigrator::Describe(std::int64_t version) const {
  const auto file = std::find_if(files_.begin(), files_.end(),
                                 [&](const MigrationFile& f) { return f.version == version; });
  // A dirty version can outlive its file, hence the bare number; otherwise the text reads like "42
  // (42_add_table.up.sql)".
  if (file == files_.end()) return std::to_string(version);
  return fmt::format("{} ({})", version, file->name);
}

}  // namespace agent::runtime
