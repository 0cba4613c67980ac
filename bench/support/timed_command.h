#pragma once

// Times a command as an operator runs it, process start included, for the benchmarks of the
// command-line tools.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace agent::bench {

/// Runs `args` (`args[0]` looked up on the PATH) in `dir`, the current directory when empty, with
/// its standard output thrown away; returns the wall time in seconds. Throws when it cannot start
/// or does not end with status 0.
inline double TimeCommand(const std::vector<std::string>& args,
                          const std::filesystem::path& dir = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("spawn " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed");
  }
  return seconds;
}

/// Times `args` `runs` times, prints every time and the median after `label`, and returns the
/// median.
inline double TimeRuns(const std::string& label, const std::vector<std::string>& args, int runs,
                       const std::filesystem::path& dir = {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(TimeCommand(args, dir));
  std::string each;
  for (double t : times) each += fmt::format(" {:.3f}", t);
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  std::printf("%-40s runs (s):%s  median %.3f s\n", label.c_str(), each.c_str(), median);
  return median;
}

}  // namespace agent::bench
