/*
 * Loads the configuration and builds the repositories and the component registry. ReadConfig takes
 * its node classes from the same declarations that NewRegistry registers, so configuration and
 * registry describe one set of components.
 */
#include "app/assembly.h"

#include "components/declarations.h"
#include "config/load.h"
#include "pkl/evaluator.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "repository/targets_repo.h"

namespace agent::app {

Result<config::Root> ReadConfig(const std::string& config_path) {
  config::LoadOptions options;
  if (auto exe = pkl::CurrentExecutable()) {
    // Finding no executable path or schema directory is not an error here: schemaDir keeps its
    // default and loading goes ahead.
    if (auto dir = pkl::FindSchemaDir(*exe)) options.schemaDir = *dir;
  }
  auto root =
      config::LoadConfig(config_path, runtime::NodeClassesOf(components::Declarations()), options);
  if (!root) return Err(Error::Wrap("read config", root.error()));
  return root;
}

Result<runtime::Dependencies> NewRepositories(const std::shared_ptr<repository::Database>& db) {
  runtime::Dependencies deps;
  // The first failure returns at once, and the repositories already held in deps are released.
  AGENT_TRY_ASSIGN(deps.feeds, repository::NewFeeds(db));
  AGENT_TRY_ASSIGN(deps.feeds_state, repository::NewFeedsState(db));
  AGENT_TRY_ASSIGN(deps.domains_state, repository::NewDomainsState(db));
  deps.targets = repository::NewTargets(db);
  return deps;
}

runtime::ComponentRegistry NewRegistry(const runtime::Dependencies& deps) {
  return runtime::NewComponentRegistry(components::Declarations(), deps);
}

}  // namespace agent::app
