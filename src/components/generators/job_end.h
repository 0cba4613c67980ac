#pragma once

#include "base/context.h"
#include "base/error.h"
#include "tools/log/logger.h"

namespace agent::components {

/// Logs how a generator's job ended with `ended`: "job stopped" at info when `ctx` ended (the
/// agent is stopping, nothing failed), "job failed" at error otherwise.
void LogJobEnd(const log::Logger& log, const Context& ctx, const Error& ended);

}  // namespace agent::components
