/*
 * Binds the filter's rule texts, after the shared base fields.
 */
#include "components/transforms/filter/filter_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, FilterCfg& r) { return f.Base(r)("filters", r.filters).Done(); }

}  // namespace agent::components
