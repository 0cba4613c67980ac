#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace agent::cmd {

/// One working directory and the fatal message logged when it cannot be created.
struct WorkDir {
  std::string path;
  std::string_view failure_message;
};

/// The working directories under "workdir", in the order they are created.
const std::vector<WorkDir>& WorkDirs();

/// Creates `path` and its missing parents with mode 0755 (before the umask); an existing directory
/// is not an error.
Status MakeDirectories(const std::string& path);

}  // namespace agent::cmd
