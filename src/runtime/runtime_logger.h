#pragma once

#include <cstdio>

#include "base/error.h"
#include "config/root.h"
#include "tools/log/logger.h"

namespace agent::runtime {

/// The runtime's logger, from which every node logger derives: at `logLevel`, in `logFormat`
/// ("json" or "plain") on standard output, with the same lines in a size-rotated file when
/// `fileParams` is set. With `enableConsole` false it writes nowhere.
/// Errors: "parse log level: %w"; an unknown format; a log file that cannot be opened.
Result<log::Logger> NewRuntimeLogger(const config::LoggerSettings& settings);

/// The same, with `console` in place of standard output.
Result<log::Logger> NewRuntimeLogger(const config::LoggerSettings& settings, std::FILE* console);

}  // namespace agent::runtime
