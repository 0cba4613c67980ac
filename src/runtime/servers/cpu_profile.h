#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace agent::runtime {

/// "cpu profiling already in progress": the process has one profiler, so profiles do not overlap.
const Error& ErrProfileInProgress();

/// Samples the CPU use of the whole process for `duration`, or until `stop` ends, and returns the
/// profile in the gperftools profile format (readable by pprof).
Result<std::string> CaptureCpuProfile(std::chrono::seconds duration, const Context& stop);

}  // namespace agent::runtime
