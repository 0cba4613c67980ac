/*
 * Publishes payloads to Kafka as JSON and answers envelopes with the outcome. Init must succeed
 * before Sink runs, because it creates the producer and copies the topic list that Sink reads.
 */
#include "runtime/builtins/builtin_kafka_sink.h"

#include "runtime/builtins/kafka_producer.h"
#include "runtime/declare.h"

namespace agent::runtime {

Status BuiltinKafkaSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<BuiltinKafkaSinkCfg>(config));
  AGENT_TRY_ASSIGN(producer_, NewKafkaProducer(*own, Log()));
  topics_ = own->common.topics;
  return {};
}

Status BuiltinKafkaSink::Sink(Payload value) {
  const auto* envelope = value.AsAcknowledgeable();
  const Payload& payload = envelope ? envelope->Data() : value;

  // Stays successful unless the payload has no JSON form or a record fails.
  Status published;
  std::string json;
  if (!payload.AppendJSON(json)) {
    published = Err(Errorf("publish to kafka: no JSON form for {}", payload.TypeName()));
  } else {
    std::vector<kafka::Record> records;
    records.reserve(topics_.size());
    // Each topic gets its own record with the same text, so two topics make two records.
    for (const auto& topic : topics_) records.push_back({topic, std::nullopt, json});
    // The first failed record decides the outcome for the whole payload. Other topics may already
    // have the message, so sending the payload again can duplicate it there.
    for (auto& result : producer_->Produce(StopContext(), records)) {
      if (!result) {
        published = Err(Error::Wrap("publish to kafka", result.error()));
        break;
      }
    }
  }
  if (envelope) {
    // A failure answers with its reason, which the sender reports.
    if (published) {
      envelope->Success()->Send(envelope->Answer(payload));
    } else {
      envelope->Error()->Send(envelope->Answer(Payload::FromError(published.error())));
    }
  }
  return published;
}

Declaration BuiltinKafkaSinkDeclaration() {
  return Declare<BuiltinKafkaSinkCfg>({
      .source_name = kBuiltinKafkaSinkSourceName,
      .make = [](const Dependencies&) -> Result<std::unique_ptr<SinkComponent>> {
        return std::make_unique<BuiltinKafkaSink>();
      },
      .probe = [](const BuiltinKafkaSinkCfg& cfg) -> Probe { return KafkaProbe{cfg.common}; },
  });
}

}  // namespace agent::runtime
