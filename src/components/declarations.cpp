/*
 * Gathers the declarations of generators, transforms, sinks and the runtime's built-in sinks into
 * one table, which callers get as a read-only view. A component becomes part of the table by
 * having its declaration function called here.
 */
#include "components/declarations.h"

#include <vector>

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
#include "runtime/builtins/builtin_console_sink.h"
#include "runtime/builtins/builtin_kafka_sink.h"

namespace agent::components {

std::span<const runtime::Declaration> Declarations() {
  // Built on the first call and kept until the process exits. The returned span points into this
  // vector without owning it, so the vector must stay static and unchanged; a local one would
  // leave callers with dangling pointers.
  static const std::vector<runtime::Declaration> kDeclarations = {
      FeedsAPIGeneratorDeclaration(),
      FeedsDBGeneratorDeclaration(),
      FeedsFailedDBGeneratorDeclaration(),
      DomainsAPIGeneratorDeclaration(),
      FilterTransformDeclaration(),
      MapperTransformDeclaration(),
      FeedsDBSinkDeclaration(),
      CSVSinkDeclaration(),
      KafkaSinkDeclaration(),
      CyberTraceSinkDeclaration(),
      MISPSinkDeclaration(),
      NADSinkDeclaration(),
      runtime::BuiltinConsoleSinkDeclaration(),
      runtime::BuiltinKafkaSinkDeclaration(),
  };
  return kDeclarations;
}

}  // namespace agent::components
