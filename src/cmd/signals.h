#pragma once

namespace agent::cmd {

/// Routes SIGINT and SIGTERM to a pipe so the main thread can wait for them without blocking the
/// signals in every thread (children such as the Pkl evaluator keep default signal handling).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Blocks until SIGINT or SIGTERM arrives; returns the signal number.
  int Wait();
};

}  // namespace agent::cmd
