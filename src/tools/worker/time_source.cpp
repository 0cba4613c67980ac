/*
 * Supplies one shared real-time source, inverting the context's wait result because TimeSource
 * reports true when the time came first.
 */
#include "tools/worker/time_source.h"

namespace agent::worker {

namespace {

class SteadyTimeSource final : public TimeSource {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
  bool WaitUntil(const Context& ctx, Clock::time_point at) override { return !ctx.WaitUntil(at); }
};

}  // namespace

TimeSource& RealTime() {
  static SteadyTimeSource source;
  return source;
}

}  // namespace agent::worker
