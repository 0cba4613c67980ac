#pragma once

#include "base/context.h"

namespace agent::worker {

/// The clock a worker measures its intervals with; replaceable so that tests can run schedules
/// of minutes in virtual time.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Clock::time_point Now() const = 0;
  /// Waits until `at` or the end of `ctx`, whichever comes first; true when `at` came first.
  virtual bool WaitUntil(const Context& ctx, Clock::time_point at) = 0;
};

/// The steady clock and real waiting.
TimeSource& RealTime();

}  // namespace agent::worker
