#pragma once

#include <memory>

#include "domain/targets.h"
#include "repository/database.h"

namespace agent::repository {

/// The targets repository over an agent database whose tables exist; it creates nothing.
std::shared_ptr<domain::TargetsRepo> NewTargets(std::shared_ptr<Database> db);

}  // namespace agent::repository
