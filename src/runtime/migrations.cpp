#include "runtime/migrations.h"

namespace agent::runtime {

Status RunMigrations(const std::optional<std::vector<config::Migration>>& migrations) {
  if (!migrations) return {};
  for (const auto& migration : *migrations) {
    return Err(Errorf("migration driver '{}' is not supported", migration.driver));
  }
  return {};
}

}  // namespace agent::runtime
