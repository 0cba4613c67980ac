/*
 * Logs a job's end, taking StoppedBy's verdict on the error and context to choose level and text.
 */
#include "components/generators/job_end.h"

#include "base/stop_grace.h"

namespace agent::components {

void LogJobEnd(const log::Logger& log, const Context& ctx, const Error& ended) {
  if (StoppedBy(ended, ctx)) {
    log.Info("job stopped");
    return;
  }
  log.Error("job failed", {{"error", ended}});
}

}  // namespace agent::components
