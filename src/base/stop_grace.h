#pragma once

#include <chrono>
#include <mutex>

#include "base/context.h"
#include "base/error.h"

namespace agent {

/// The context of outgoing work that a stop must not wait for past its own end: requests to
/// remote services and their retry waits, Kafka produces and transactions derive from `Work()`.
///
/// It stays live while the agent runs: a stop does not cut a batch off at once. Once the stop
/// begins, it ends `reserve` before the stop must be over (at once when less time is left), so
/// work still out may finish in the grace between, and whatever it could not finish fails early
/// enough for its batch to be answered and the stop to end in time.
class StopGrace {
 public:
  explicit StopGrace(std::chrono::nanoseconds reserve);
  StopGrace(const StopGrace&) = delete;
  StopGrace& operator=(const StopGrace&) = delete;

  /// The context to derive outgoing work from; a cheap handle, safe to share between threads.
  const Context& Work() const { return work_; }
  /// Ends when the stop begins, and so no later than Work(): what has not started by then should
  /// not start, since it may not get the time to finish.
  const Context& Stopping() const { return stopping_; }

  /// The stop has begun and must be over when `stop` ends; without a deadline, the work ends
  /// with `stop`. Returns at once; only the first call counts.
  void Begin(const Context& stop);

 private:
  std::chrono::nanoseconds reserve_;
  Context work_;
  CancelFunc end_work_;
  Context stopping_;
  CancelFunc begin_stopping_;
  std::mutex mu_;
  bool begun_ = false;
  /// Ends when the work must end; kept for as long as the work may run, since its deadline
  /// fires only while someone holds it.
  Context grace_;
  Context::Subscription end_work_with_grace_;
};

/// Whether `err` only says that `ctx` was cancelled: work a stop cut short was stopped, it did
/// not fail. A deadline that passed is a limit the work overran, which is a failure.
bool StoppedBy(const Error& err, const Context& ctx);

}  // namespace agent
