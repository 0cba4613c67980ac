/*
 * Binds the mapper's keys to its record: the path and rule maps, their order lists, the keys to
 * flatten and the delimiter.
 */
#include "components/transforms/mapper/mapper_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, MapperCfg& r) {
  return f
      .Base(r)("jsonpath", r.jsonpath)("jsonpathOrder", r.jsonpathOrder)("rules", r.rules)(
          "rulesOrder", r.rulesOrder)("flattens", r.flattens)("flatterDelimiter",
                                                              r.flatterDelimiter)
      .Done();
}

}  // namespace agent::components
