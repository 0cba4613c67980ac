#include "base/stop_grace.h"

#include <tuple>

namespace agent {

StopGrace::StopGrace(std::chrono::nanoseconds reserve) : reserve_(reserve) {
  std::tie(work_, end_work_) = WithCancel(Context());
  std::tie(stopping_, begin_stopping_) = WithCancel(Context());
}

void StopGrace::Begin(const Context& stop) {
  std::lock_guard lock(mu_);
  if (begun_) return;
  begun_ = true;
  // Before the work can end: whoever sees the work ended sees the stop begun.
  begin_stopping_();
  const auto deadline = stop.Deadline();
  const auto now = Clock::now();
  grace_ = deadline
               ? WithDeadline(stop, *deadline - now > reserve_ ? *deadline - reserve_ : now).first
               : WithCancel(stop).first;
  // On an ended context the callback runs at once, here.
  end_work_with_grace_ = grace_.OnDone(end_work_);
}

bool StoppedBy(const Error& err, const Context& ctx) { return ctx.Done() && err.Is(ErrCanceled()); }

}  // namespace agent
