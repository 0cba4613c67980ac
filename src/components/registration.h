#pragma once

#include <memory>

#include "domain/repositories.h"
#include "runtime/registry.h"

namespace agent::components {

/// What the components share with each other: the repositories over the one database. Remote
/// clients and the services over them are made fresh for every node.
struct Dependencies {
  std::shared_ptr<domain::FeedsRepo> feeds;
  std::shared_ptr<domain::FeedsStateRepo> feeds_state;
  std::shared_ptr<domain::DomainsStateRepo> domains_state;
};

/// Registers the agent's components under their source names, replacing the runtime's built-in
/// components of the same names.
void RegisterComponents(runtime::Registry& registry, const Dependencies& deps);

}  // namespace agent::components
