/*
 * Maps config keys onto the feeds download record and its nested filter. The filter has its own
 * Bind, where the three lists go through Members, each with its own enum, and the other keys are
 * bound directly.
 */
#include "components/generators/download/feeds_api_generator_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, FeedsAPIRequestParams& r) {
  return f("path", r.path)
      .Members("fields", r.fields, config::kFeedIndicatorField)
      .Members("types", r.types, config::kIoCType)
      .Members("actions", r.actions, config::kFeedItemAction)("pagination", r.pagination)
      .Done();
}

Status Bind(config::Fields& f, FeedsAPIGeneratorCfg& r) {
  return f
      .Base(r)("schedule", r.schedule)("server", r.server)("filter", r.filter)("support", r.support)
      .Done();
}

}  // namespace agent::components
