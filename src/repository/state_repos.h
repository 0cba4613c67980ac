#pragma once

#include <memory>

#include "domain/repositories.h"
#include "repository/database.h"

namespace agent::repository {

/// Brings `feeds_states` up to date and returns the feeds-state repository.
Result<std::shared_ptr<domain::FeedsStateRepo>> NewFeedsState(std::shared_ptr<Database> db);

/// Brings `domains_states` up to date and returns the domains-state repository.
Result<std::shared_ptr<domain::DomainsStateRepo>> NewDomainsState(std::shared_ptr<Database> db);

}  // namespace agent::repository
