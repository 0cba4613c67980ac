/*
 * Maps the Kafka sink settings to producer options and makes a producer from them.
 * NewKafkaProducer gets its options from KafkaProducerOptions, so both give one reading of the
 * settings.
 */
#include "runtime/builtins/kafka_producer.h"

#include <chrono>

namespace agent::runtime {

kafka::ProducerOptions KafkaProducerOptions(const BuiltinKafkaSinkCfg& cfg) {
  kafka::ProducerOptions options;
  options.brokers = cfg.common.brokers;
  if (cfg.common.saslAuth) {
    const auto& sasl = *cfg.common.saslAuth;
    options.sasl = kafka::SaslOptions{sasl.saslMechanism, sasl.saslUsername, sasl.saslPassword};
  }
  // Goes through nanoseconds to whole microseconds, and duration_cast drops the remainder: 1,500
  // ns becomes 1 µs.
  options.linger =
      std::chrono::duration_cast<std::chrono::microseconds>(cfg.lingerMs.ToNanoseconds());
  options.batch_num_messages = cfg.batchNumMessages;
  options.max_request_size = cfg.maxRequestSize.ToBytes();
  options.version = cfg.common.version;
  options.transaction_id = cfg.transactionId;
  return options;
}

Result<std::unique_ptr<kafka::Producer>> NewKafkaProducer(const BuiltinKafkaSinkCfg& cfg,
                                                          const log::Logger& logger) {
  AGENT_TRY_ASSIGN(auto producer, kafka::Producer::New(KafkaProducerOptions(cfg), logger));
  // Reached once the producer exists, so a failed creation returns its error without this warning.
  // Having no topics is not an error here.
  if (cfg.common.topics.empty()) {
    logger.Warn("no kafka topics configured", {{"detail",
                                                "every batch is acknowledged and "
                                                "nothing is published"}});
  }
  return producer;
}

}  // namespace agent::runtime
