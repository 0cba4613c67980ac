#include "app/assembly.h"

#include "config/load.h"
#include "pkl/evaluator.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "repository/targets_repo.h"

namespace agent::app {

Result<config::Root> ReadConfig(const std::string& config_path) {
  config::LoadOptions options;
  if (auto exe = pkl::CurrentExecutable()) {
    if (auto dir = pkl::FindSchemaDir(*exe)) options.schemaDir = *dir;
  }
  auto root = config::LoadConfig(config_path, options);
  if (!root) return Err(Error::Wrap("read config", root.error()));
  return root;
}

Result<components::Dependencies> NewRepositories(const std::shared_ptr<repository::Database>& db) {
  components::Dependencies deps;
  AGENT_TRY_ASSIGN(deps.feeds, repository::NewFeeds(db));
  AGENT_TRY_ASSIGN(deps.feeds_state, repository::NewFeedsState(db));
  AGENT_TRY_ASSIGN(deps.domains_state, repository::NewDomainsState(db));
  deps.targets = repository::NewTargets(db);
  return deps;
}

runtime::ComponentRegistry NewRegistry(const components::Dependencies& deps) {
  runtime::ComponentRegistry registry = runtime::NewRegistryWithBuiltins();
  components::RegisterComponents(registry, deps);
  return registry;
}

}  // namespace agent::app
