/*
 * Enters the agent's generators, transforms and sinks into one registry. RegisterComponents hands
 * the same registry and the same shared repositories to each component's own registration
 * function, generators first, then transforms, then sinks. It returns nothing, so a caller learns
 * of no failure from here. A new component needs both its header and its call added, or it is not
 * registered by this function.
 */
#include "components/registration.h"

#include "components/generators/download/domains_api_generator.h"
#include "components/generators/download/feeds_api_generator.h"
#include "components/generators/replay/feeds_db_generator.h"
#include "components/generators/replay/feeds_failed_db_generator.h"
#include "components/sinks/csv/csv_sink.h"
#include "components/sinks/cybertrace/cybertrace_sink.h"
#include "components/sinks/feeds_db/feeds_db_sink.h"
#include "components/sinks/kafka/kafka_sink.h"
#include "components/sinks/misp/misp_sink.h"
#include "components/sinks/nad/nad_sink.h"
#include "components/transforms/filter/filter_transform.h"
#include "components/transforms/mapper/mapper_transform.h"

namespace agent::components {

void RegisterComponents(runtime::ComponentRegistry& registry, const Dependencies& deps) {
  RegisterFeedsAPIGenerator(registry, deps);
  RegisterFeedsDBGenerator(registry, deps);
  RegisterFeedsFailedDBGenerator(registry, deps);
  RegisterDomainsAPIGenerator(registry, deps);
  RegisterFilterTransform(registry, deps);
  RegisterMapperTransform(registry, deps);
  RegisterFeedsDBSink(registry, deps);
  RegisterCSVSink(registry, deps);
  RegisterCyberTraceSink(registry, deps);
  RegisterKafkaSink(registry, deps);
  RegisterNADSink(registry, deps);
  RegisterMISPSink(registry, deps);
}

}  // namespace agent::components
