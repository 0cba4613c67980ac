#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "runtime/builtins/builtin_kafka_sink_cfg.h"
#include "tools/kafka/producer.h"
#include "tools/log/logger.h"

// The producer behind both Kafka sinks, the runtime's and the agent's, built from the runtime's
// Kafka sink settings.
namespace agent::runtime {

/// The producer options that `cfg` stands for.
kafka::ProducerOptions KafkaProducerOptions(const BuiltinKafkaSinkCfg& cfg);

/// A producer for `cfg` whose client logs through `logger`; warns once, on `logger`, when `cfg`
/// names no topic, since such a sink publishes nothing and acknowledges everything.
Result<std::unique_ptr<kafka::Producer>> NewKafkaProducer(const BuiltinKafkaSinkCfg& cfg,
                                                          const log::Logger& logger);

}  // namespace agent::runtime
