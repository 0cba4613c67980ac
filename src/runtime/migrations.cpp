#include "runtime/migrations.h"

#include "runtime/migrations/clickhouse_migrator.h"

namespace agent::runtime {

Status RunMigrations(const std::optional<std::vector<config::Migration>>& migrations) {
  if (!migrations) return {};
  for (const auto& migration : *migrations) {
    auto migrator = ClickHouseMigrator::New(migration);
    if (!migrator) return Err(Error::Wrap("migration", migrator.error()));
    AGENT_TRY_WRAP((*migrator)->Up(), "migrate");
  }
  return {};
}

}  // namespace agent::runtime
