#pragma once

#include <string>

namespace agent::runtime {

/// This process's command line: its arguments separated by NUL bytes.
std::string ProcessCommandLine();

/// A short plain-text snapshot of this process: its threads (id and name), resident memory and
/// open file descriptors, read once from /proc/self.
std::string ProcessSnapshot();

}  // namespace agent::runtime
