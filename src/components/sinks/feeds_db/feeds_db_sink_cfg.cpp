/*
 * Reads the base sink keys alone, as this record adds none.
 */
#include "components/sinks/feeds_db/feeds_db_sink_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, FeedsDBSinkCfg& r) { return f.Base(r).Done(); }

}  // namespace agent::components
