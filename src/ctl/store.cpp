/*
 * Opens the agent's existing database for agentctl and words its errors for the operator. Open
 * calls the private constructor, which builds both repositories on one shared database handle.
 * RequireTarget passes its own read errors through Explain; code that uses the repositories
 * directly has to do that itself.
 */
#include "ctl/store.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "domain/repositories.h"
#include "repository/existing_database.h"
#include "repository/feeds_repo.h"
#include "repository/targets_repo.h"

namespace agent::ctl {

// The repositories are made from the member `db_`, as the parameter `db` has been moved from by
// then. This relies on `db_` being declared before them in the class.
Store::Store(StoreOptions options, std::shared_ptr<repository::Database> db)
    : options_(std::move(options)),
      db_(std::move(db)),
      targets_(repository::NewTargets(db_)),
      feeds_(repository::ExistingFeeds(db_)) {}

Result<Store> Store::Open(const StoreOptions& options) {
  const auto path = (options.workdir / "db" / "db.sqlite").string();
  auto db = repository::OpenExistingDatabase(
      path, options.lock_wait,
      options.read_only ? repository::Database::Access::Read : repository::Database::Access::Write);
  // Only a missing database gets the --workdir hint; any other failure is passed on unchanged
  // below.
  if (!db && db.error().Is(repository::ErrNoDatabase())) {
    return Err(
        Errorf("no agent database at '{}': give the agent's working directory with "
               "--workdir (the folder holding db/db.sqlite)",
               path));
  }
  if (!db) return Err(db.error());
  return Store(options, *std::move(db));
}

Status Store::RequireTarget(const Context& ctx, std::string_view name) const {
  auto names = targets_->Names(ctx);
  if (!names) return Err(Explain(names.error()));
  if (std::find(names->begin(), names->end(), name) != names->end()) return {};
  if (names->empty()) {
    return Err(Errorf("no target '{}': the database has no delivery target yet", name));
  }
  return Err(Errorf("no target '{}'; the targets are: {}", name, fmt::join(*names, ", ")));
}

Error Store::Explain(const Error& error) const {
  if (!error.Is(domain::ErrDatabaseLocked())) return error;
  // The wait is kept in milliseconds and told in seconds: 10'000 reads "10 s", 2'500 reads "2.5
  // s".
  return Error::WithCause(
      fmt::format("{} (another process held the database's lock for more than {:g} s; try again, "
                  "or wait longer with --lock-wait)",
                  error.message(), static_cast<double>(options_.lock_wait.count()) / 1000),
      error);
}

}  // namespace agent::ctl
