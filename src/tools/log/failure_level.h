#pragma once

#include "base/context.h"
#include "base/error.h"
#include "tools/log/logger.h"

namespace agent::log {

/// The level of a line that reports `err`: error, or info when `err` only says that `ctx` was
/// cancelled (base/stop_grace.h, StoppedBy). Work a stop cut short did not fail, and operators
/// alert on error lines.
Level FailureLevel(const Context& ctx, const agent::Error& err);

}  // namespace agent::log
