/*
 * Ties the configuration keys of the Kafka sink to the members of its records, with one Bind per
 * record that names its keys in a chain and returns the Status of Done.
 */
#include "runtime/builtins/builtin_kafka_sink_cfg.h"

#include "config/fields.h"

namespace agent::runtime {

Status Bind(config::Fields& f, SaslAuth& r) {
  return f("saslMechanism", r.saslMechanism)("saslUsername", r.saslUsername)("saslPassword",
                                                                             r.saslPassword)
      .Done();
}

Status Bind(config::Fields& f, KafkaCommon& r) {
  return f("brokers", r.brokers)("topics", r.topics)("version", r.version)("saslAuth", r.saslAuth)
      .Done();
}

Status Bind(config::Fields& f, BuiltinKafkaSinkCfg& r) {
  // Base covers the part inherited from SinkCfg; the keys after it are this record's own.
  return f
      .Base(r)("common", r.common)("maxRequestSize", r.maxRequestSize)("lingerMs", r.lingerMs)(
          "batchNumMessages", r.batchNumMessages)("transactionId", r.transactionId)
      .Done();
}

}  // namespace agent::runtime
