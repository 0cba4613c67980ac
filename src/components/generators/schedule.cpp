/*
 * Turns a configured schedule into nanoseconds and refuses zero or less after the conversion, so
 * "0s" yields an error quoting the value and unit as configured.
 */
#include "components/generators/schedule.h"

#include <fmt/format.h>

namespace agent::components {

Result<std::chrono::nanoseconds> ScheduleInterval(const config::ScheduleCfg& schedule) {
  const std::chrono::nanoseconds interval = schedule.interval.ToNanoseconds();
  if (interval.count() <= 0) {
    return Err(fmt::format("schedule interval must be positive, got {}{}", schedule.interval.value,
                           schedule.interval.unit));
  }
  return interval;
}

}  // namespace agent::components
