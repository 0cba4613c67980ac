/*
 * Spawns a program with an environment merged from ours and the caller's, its output going to
 * files in its working directory, and lets a test signal it, wait for it and read what it wrote.
 * The constructor launches the child at once; a failed spawn throws nothing and shows only in
 * started(). Wait polls the child through WaitFor and keeps its status, which later calls return
 * and which tells the destructor that nothing is left to kill.
 */
#pragma once

// Runs built binaries as child processes for black-box tests.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace agent::testing {

/// Polls `condition` until it holds or `timeout` passes; returns whether it held.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check, so a condition that came true during the final sleep still counts and a zero
  // timeout still tests once.
  return condition();
}

/// A child process with standard output and error captured in files under `dir`.
class Process {
 public:
  struct Options {
    std::vector<std::string> args;  // args[0] is the program path
    std::filesystem::path cwd;
    std::vector<std::string> extra_env;  // NAME=value entries added to (or overriding) ours
  };

  explicit Process(const Options& options)
      : out_(options.cwd / ".stdout"), err_(options.cwd / ".stderr") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      bool overridden = false;
      for (const auto& extra : options.extra_env) {
        // The '=' is part of the comparison, so "PATH=/x" replaces "PATH=/bin" but leaves
        // "PATHS=/y" alone.
        if (entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) {
          overridden = true;
        }
      }
      if (!overridden) env.push_back(entry);
    }
    env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());

    // Both arrays only point into options.args and env, which outlive the spawn; the null at the
    // end marks where each stops.
    std::vector<char*> argv;
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order added, so a relative cwd resolves against the parent's directory
    // for the output files too.
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Process() {
    // Once waitpid has collected the child, its pid may belong to another process, so only an
    // uncollected one is killed.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signo) const { ::kill(pid_, signo); }

  /// The exit status (or 128 + signal), or nothing if the child still runs after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    if (status_) return status_;
    WaitFor(
        [&] {
          int raw = 0;
          // WNOHANG yields 0 while the child runs. Death by SIGKILL (9) is stored as 128 + 9 =
          // 137.
          if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
          }
          return status_.has_value();
        },
        timeout);
    return status_;
  }

  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  std::filesystem::path out_;
  std::filesystem::path err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string AgentBinary() {
  return (std::filesystem::path(AGENT_BINARY_DIR) / "bin" / "agent").string();
}

}  // namespace agent::testing
