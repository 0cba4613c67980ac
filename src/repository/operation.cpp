/*
 * Builds the traced event and the time-limited session of a repository operation.
 */
#include "repository/operation.h"

#include "repository/feeds_repo.h"

namespace agent::repository {

namespace {

Session LimitedSession(const Context& caller, std::shared_ptr<Database> db, CancelFunc& cancel) {
  auto [ctx, cancel_fn] = WithTimeout(caller, kOperationTimeout);
  cancel = std::move(cancel_fn);
  return WithCtxLogger(ctx, std::move(db));
}

}  // namespace

// `cancel_` must stay declared before `session_`: LimitedSession assigns to it while `session_` is
// being built.
Operation::Operation(const Context& caller, std::shared_ptr<Database> db, std::string name)
    : event_(caller, std::move(name)), session_(LimitedSession(caller, std::move(db), cancel_)) {}

}  // namespace agent::repository
