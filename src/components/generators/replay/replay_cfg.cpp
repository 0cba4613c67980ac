/*
 * Ties the config keys of the two replay generators to their record fields; Done() ends each chain
 * and gives its Status.
 */
#include "components/generators/replay/replay_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, FeedsDBGeneratorCfg& r) {
  return f.Base(r)("schedule", r.schedule)("delay", r.delay).Done();
}

Status Bind(config::Fields& f, FeedsFailedDBGeneratorCfg& r) {
  return f.Base(r)("feedGenName", r.feedGenName)("schedule", r.schedule)("delay", r.delay).Done();
}

}  // namespace agent::components
