/*
 * Publishes each value as JSON to the configured topics and then answers its envelope, if it has
 * one. Init makes the producer and copies the topics; Sink uses both, so Init must have succeeded
 * first.
 */
#include "runtime/builtins/kafka_sink.h"

#include "runtime/builtins/kafka_producer.h"

namespace agent::runtime {

Status KafkaSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<config::RuntimeKafkaSinkCfg>(config));
  AGENT_TRY_ASSIGN(producer_, NewKafkaProducer(*own, Log()));
  topics_ = own->common.topics;
  return {};
}

Status KafkaSink::Sink(Value value) {
  const auto* envelope = value.AsAcknowledgeable();
  const Value& payload = envelope ? envelope->Data() : value;

  Status published;
  std::string json;
  if (!payload.AppendJSON(json)) {
    published = Err(Errorf("publish to kafka: no JSON form for {}", payload.TypeName()));
  } else {
    std::vector<kafka::Record> records;
    records.reserve(topics_.size());
    for (const auto& topic : topics_) records.push_back({topic, std::nullopt, json});
    // Produce takes the records of all topics in one call. The first failed result fails the whole
    // value, even when another topic took its record, so a value sent again goes to all topics
    // again.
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
      envelope->Error()->Send(envelope->Answer(Value::FromError(published.error())));
    }
  }
  return published;
}

}  // namespace agent::runtime
