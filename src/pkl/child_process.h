#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace agent::pkl {

/// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset();

 private:
  int fd_ = -1;
};

using Deadline = std::chrono::steady_clock::time_point;

/// "timed out": the error of a read or write whose deadline passed.
const Error& ErrTimedOut();
/// Writing failed because the child closed its end of the pipe (it has usually exited).
const Error& ErrInputClosed();

/// A child process in a process group of its own, with pipes to its standard input and from its
/// standard output; its standard error and environment are the parent's. Destroying a child that
/// is still running kills its whole group and reaps it, so no evaluator outlives its caller.
class ChildProcess {
 public:
  /// Starts `argv[0]` (searched in PATH) with `argv` as its arguments.
  static Result<ChildProcess> Spawn(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// Writes all of `data` to the child's standard input, waiting no later than `deadline`.
  Status Write(std::string_view data, Deadline deadline);
  /// Reads what is available from the child's standard output into `out`, waiting no later than
  /// `deadline` for something to arrive; returns the byte count, 0 at end of output.
  Result<std::size_t> Read(char* out, std::size_t size, Deadline deadline);
  /// Closes the child's standard input; a well-behaved child then exits.
  void CloseInput() { stdin_.Reset(); }

  /// Waits until `deadline` for the child to exit; then kills its process group and reaps it.
  /// Returns the wait status.
  int Finish(Deadline deadline);

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd in, UniqueFd out)
      : pid_(pid), pidfd_(std::move(pidfd)), stdin_(std::move(in)), stdout_(std::move(out)) {}

  bool WaitExit(Deadline deadline);
  void KillGroup();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  UniqueFd pidfd_;
  UniqueFd stdin_;
  UniqueFd stdout_;
};

/// Text of a wait status: "exit status 2", "killed by signal 9".
std::string DescribeWaitStatus(int status);

}  // namespace agent::pkl
