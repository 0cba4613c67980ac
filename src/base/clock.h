#pragma once

#include <chrono>

namespace agent {

using Clock = std::chrono::steady_clock;

/// `at + span`, held at the clock's last (or first) representable time instead of overflowing:
/// a configured span of "200000 d" or more must mean "practically never", not a time in the past.
template <class Rep, class Period>
Clock::time_point SaturatingAdd(Clock::time_point at, std::chrono::duration<Rep, Period> span) {
  using std::chrono::duration_cast;
  using Long = std::chrono::duration<long double, Clock::period>;
  const long double sum = Long(at.time_since_epoch()).count() + duration_cast<Long>(span).count();
  if (sum >= static_cast<long double>(Clock::duration::max().count()))
    return Clock::time_point::max();
  if (sum <= static_cast<long double>(Clock::duration::min().count()))
    return Clock::time_point::min();
  return at + duration_cast<Clock::duration>(span);
}

}  // namespace agent
