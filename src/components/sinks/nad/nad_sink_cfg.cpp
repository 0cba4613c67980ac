/*
 * Binds the NAD sink's keys to its record; colour and type are bound together with their
 * enumeration constants.
 */
#include "components/sinks/nad/nad_sink_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, NADSinkCfg& r) {
  return f.Base(r)("server", r.server)
      .Member("color", r.color, config::kNadListColor)
      .Member("type", r.type, config::kNadListType)("externalKey", r.externalKey)
      .Done();
}

}  // namespace agent::components
