#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "domain/repositories.h"
#include "repository/database.h"

namespace agent::repository {

/// Time limit of every repository operation, on top of the caller's own.
inline constexpr std::chrono::seconds kOperationTimeout{30};
/// Rows per insert statement.
inline constexpr std::size_t kInsertBatchSize = 1000;
/// Indicators per `Get` page.
inline constexpr std::size_t kPageSize = 100;
/// A failure is resent no sooner than this after it was recorded.
inline constexpr std::chrono::seconds kResendHoldOff{300};

/// Brings `feeds`, `sink_states` and `sink_errors` up to date and returns the indicator repository.
Result<std::shared_ptr<domain::FeedsRepo>> NewFeeds(std::shared_ptr<Database> db);
/// The indicator repository over an agent database whose tables exist, changing no table: for a
/// tool beside the agent that reads what the generators read.
std::shared_ptr<domain::FeedsRepo> ExistingFeeds(std::shared_ptr<Database> db);

}  // namespace agent::repository
