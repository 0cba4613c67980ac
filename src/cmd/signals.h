#pragma once

#include <chrono>
#include <thread>

#include "base/context.h"

namespace agent::cmd {

/// Routes SIGINT and SIGTERM to a thread of its own from construction on, so that a stop is seen
/// whenever it comes, while the agent is still starting as well. The signals stay unblocked in
/// every thread (children such as the Pkl evaluator keep default signal handling).
class StopSignals {
 public:
  /// A stop must be over `bound` after its signal.
  explicit StopSignals(std::chrono::nanoseconds bound);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  /// Ends when the first SIGINT or SIGTERM arrives; later ones change nothing.
  const Context& Received() const { return received_; }
  /// Once Received() has ended: that signal's number.
  int Signal() const { return signal_; }
  /// Once Received() has ended: the stop, which ends `bound` after the signal.
  const Context& Stop() const { return stop_; }

 private:
  void Watch();

  std::chrono::nanoseconds bound_;
  // Written by the watching thread before it ends received_, read by others only after.
  int signal_ = 0;
  Context stop_;
  Context received_;
  CancelFunc receive_;
  std::thread watcher_;
};

}  // namespace agent::cmd
