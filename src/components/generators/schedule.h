#pragma once

#include <chrono>

#include "base/error.h"
#include "config/shared_records.h"

namespace agent::components {

/// The period of a generator's worker. Zero or less is refused: the worker would run the job
/// back to back, each run a database or API call, for as long as the agent runs.
Result<std::chrono::nanoseconds> ScheduleInterval(const config::ScheduleCfg& schedule);

}  // namespace agent::components
