/*
 * Runs, checks or pings ClickHouse migrations. RunMigrations returns at the first error, leaving
 * the later migrations unrun.
 */
#include "runtime/migrations.h"

#include "runtime/migrations/clickhouse_migrator.h"

namespace agent::runtime {

Status RunMigrations(const StopGrace& stop,
                     const std::optional<std::vector<config::Migration>>& migrations) {
  if (!migrations) return {};
  for (const auto& migration : *migrations) {
    auto migrator = ClickHouseMigrator::New(stop.Work(), migration);
    if (!migrator) return Err(Error::Wrap("migration", migrator.error()));
    AGENT_TRY_WRAP((*migrator)->Up(stop), "migrate");
  }
  return {};
}

Status CheckMigration(const config::Migration& migration) {
  if (migration.driver != "clickhouse") {
    return Err(Errorf("unsupported migration driver '{}'", migration.driver));
  }
  AGENT_TRY(ListMigrationFiles(migration.path));
  // Made to validate the address and then dropped; New sends no request.
  AGENT_TRY(ClickHouseClient::New(migration.credentials));
  return {};
}

Status PingMigrationServer(const config::Migration& migration) {
  AGENT_TRY_ASSIGN(auto client, ClickHouseClient::New(migration.credentials));
  // This context never ends, so the client's own limits bound the call: 10 s to connect and (600 +
  // 10) s for the answer.
  AGENT_TRY(client->Execute(Context(), "SELECT 1"));
  return {};
}

}  // namespace agent::runtime
