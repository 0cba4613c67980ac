#include "components/registration.h"

#include "components/generators/domains_api_generator.h"
#include "components/generators/feeds_api_generator.h"
#include "components/generators/feeds_db_generator.h"
#include "components/generators/feeds_failed_db_generator.h"
#include "components/sinks/csv_sink.h"
#include "components/sinks/cybertrace_sink.h"
#include "components/sinks/feeds_db_sink.h"
#include "components/sinks/kafka_sink.h"
#include "components/sinks/misp_sink.h"
#include "components/sinks/nad_sink.h"
#include "components/transforms/filter_transform.h"
#include "components/transforms/mapper_transform.h"

namespace agent::components {

void RegisterComponents(runtime::Registry& registry, const Dependencies& deps) {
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
