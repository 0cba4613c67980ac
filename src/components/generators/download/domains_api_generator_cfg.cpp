/*
 * Maps the config keys of a domains download node onto its record, inherited base fields first;
 * Done ends the chain and yields the status handed to the caller.
 */
#include "components/generators/download/domains_api_generator_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, DomainsAPIGeneratorCfg& r) {
  return f
      .Base(r)("schedule", r.schedule)("server", r.server)("pagination", r.pagination)("support",
                                                                                       r.support)
      .Done();
}

}  // namespace agent::components
