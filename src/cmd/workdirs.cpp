/*
 * Creates the agent's working directories one path level at a time, and returns the first failure
 * as an error carrying the system's reason.
 */
#include "cmd/workdirs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace agent::cmd {

const std::vector<WorkDir>& WorkDirs() {
  static const std::vector<WorkDir> dirs = {
      {"workdir/artifacts", "failed to create artifacts directory"},
      {"workdir/logs", "failed to create logs directory"},
      {"workdir/db", "failed to create db directory"},
      {"workdir/dump", "failed to create dump directory"},
  };
  return dirs;
}

Status MakeDirectories(const std::string& path) {
  constexpr mode_t kMode = 0755;
  // Each pass creates one more level: "workdir/db" gives "workdir", then the whole path once no
  // slash is left. Parents must come first, since mkdir creates a single level.
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string prefix = path.substr(0, pos);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), kMode) != 0 && errno != EEXIST) {
      return Err(Errorf("mkdir {}: {}", prefix, std::strerror(errno)));
    }
    if (pos == std::string::npos) break;
  }
  // EEXIST also comes back for a regular file, so only this check proves the path is a directory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err(Errorf("mkdir {}: not a directory", path));
  }
  return {};
}

}  // namespace agent::cmd
