/*
 * Picks info for an error StoppedBy ties to the context, else error.
 */
#include "tools/log/failure_level.h"

#include "base/stop_grace.h"

namespace agent::log {

Level FailureLevel(const Context& ctx, const agent::Error& err) {
  return StoppedBy(err, ctx) ? Level::Info : Level::Error;
}

}  // namespace agent::log
