/*
 * Ties each configuration key to its member of the CyberTrace sink's record after the base keys;
 * value ranges are checked later, in SupplierOf.
 */
#include "components/sinks/cybertrace/cybertrace_sink_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, CyberTraceSinkCfg& r) {
  return f
      .Base(r)("server", r.server)("columns", r.columns)("supplier", r.supplier)(
          "confidence", r.confidence)("retention", r.retention)("vendor", r.vendor)("cleanList",
                                                                                    r.cleanList)
      .Done();
}

}  // namespace agent::components
