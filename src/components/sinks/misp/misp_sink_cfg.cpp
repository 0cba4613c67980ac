/*
 * Binds the MISP sink's configuration keys to its record: the shared base fields first, then each
 * key beside the member it fills.
 */
#include "components/sinks/misp/misp_sink_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, MispSinkCfg& r) {
  return f
      .Base(r)("server", r.server)("threatActorsTagPrefix", r.threatActorsTagPrefix)(
          "malwareTagPrefix", r.malwareTagPrefix)("feedTagPrefix", r.feedTagPrefix)("customTags",
                                                                                    r.customTags)
      .Done();
}

}  // namespace agent::components
