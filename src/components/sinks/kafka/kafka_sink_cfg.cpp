/*
 * Reads the base keys and the optional "kafka" settings; Init rejects their absence.
 */
#include "components/sinks/kafka/kafka_sink_cfg.h"

#include "config/fields.h"

namespace agent::components {

Status Bind(config::Fields& f, KafkaSinkCfg& r) { return f.Base(r)("kafka", r.kafka).Done(); }

}  // namespace agent::components
