#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "repository/database.h"

namespace agent::repository {

/// "no database": the file of an existing database was asked for and there is none.
const Error& ErrNoDatabase();

/// Opens the agent database at `path` for a tool that works beside the agent: the file must
/// exist and hold the agent's five tables with their columns, or the error says which is
/// missing ("not an agent database: ..."); nothing is created or migrated, so a foreign file is
/// left as it was. Statements wait up to `lock_wait` for a lock another process holds. With
/// `access` Read every connection is opened for reading only, so nothing of the file changes.
Result<std::shared_ptr<Database>> OpenExistingDatabase(
    const std::string& path, std::chrono::milliseconds lock_wait,
    Database::Access access = Database::Access::Write);

}  // namespace agent::repository
