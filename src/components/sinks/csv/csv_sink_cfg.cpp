/*
 * Ties each configuration key to its member of the CSV sink's record, base keys first; a key left
 * out here never reaches the record.
 */
#include "components/sinks/csv/csv_sink_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, CSVSinkCfg& r) {
  return f
      .Base(r)("columns", r.columns)("file", r.file)("withHeaders", r.withHeaders)(
          "separator", r.separator)("quote", r.quote)("quoteAll", r.quoteAll)("useCRLF", r.useCRLF)(
          "useJSON", r.useJSON)("maxLines", r.maxLines)("idleInterval", r.idleInterval)
      .Done();
}

}  // namespace agent::components
