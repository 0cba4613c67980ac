#include "tools/worker/worker.h"

#include "tools/log/logger.h"

namespace agent::worker {

Status Worker::Run(const Context& ctx) {
  auto logger = log::FromContext(ctx);
  logger.Info("start");

  // Armed before the first run, so a first run longer than the interval is followed at once.
  auto next = SaturatingAdd(time_->Now(), interval_);
  AGENT_TRY(job_(ctx));
  for (;;) {
    // A context that has ended wins over a timer that has fired at the same time.
    if (ctx.Done() || !time_->WaitUntil(ctx, next)) {
      logger.Info("stop");
      return Err(*ctx.Err());
    }
    AGENT_TRY(job_(ctx));
    next = SaturatingAdd(time_->Now(), interval_);
  }
}

}  // namespace agent::worker
