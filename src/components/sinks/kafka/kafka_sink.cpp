/*
 * Publishes record batches to Kafka and answers each envelope with one overall result. Init
 * creates the producer and stores the topics, so it must succeed before Sink is called. Sink
 * unpacks the batch, builds the messages and produces them; build and broker failures meet in a
 * single status that decides the log level, the answer and the return value.
 */
#include "components/sinks/kafka/kafka_sink.h"

#include "components/sinks/kafka/kafka_messages.h"
#include "json/value.h"
#include "message/delivery.h"
#include "runtime/builtins/kafka_producer.h"
#include "runtime/declare.h"
#include "tools/log/failure_level.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

Status KafkaSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<KafkaSinkCfg>(config));
  const auto& kafka = own->GetKafka();
  // The settings are optional, so this test must precede the dereferences below.
  if (!kafka) return Err("invalid kafka config");
  AGENT_TRY_ASSIGN(producer_, runtime::NewKafkaProducer(*kafka, Log()));
  topics_ = kafka->common.topics;
  return {};
}

Status KafkaSink::Sink(runtime::Payload value) {
  const Context ctx = log::WithLogger(StopContext(), Log());
  tracer::DoneOnExit trace(tracer::Trace::New(ctx));

  auto delivery = message::Accept<json::List>(value, Log());
  if (!delivery) {
    Log().Error("parse message", {{"error", delivery.error()}});
    return Err(delivery.error());
  }

  // Starts as success and stays so when there are no results to inspect, as with an empty batch.
  Status produced;
  if (auto messages = BuildKafkaMessages(topics_, delivery->Items()); !messages) {
    produced = Err(messages.error());
  } else {
    for (auto& result : producer_->Produce(ctx, *messages)) {
      if (!result) {
        // Keeps the first error only. One refused message out of six, from two topics and three
        // records, fails the batch even if five arrived, so a resend can repeat those.
        produced = std::move(result);
        break;
      }
    }
  }
  if (!produced) {
    // The level depends on the context as well as the error, so `ctx` must be the one used for
    // producing.
    Log().Log(log::FailureLevel(ctx, produced.error()), "produce message",
              {{"error", produced.error()}});
    std::move(*delivery).Fail(produced.error());
    return produced;
  }
  std::move(*delivery).Done();
  return {};
}

runtime::Declaration KafkaSinkDeclaration() {
  return runtime::Declare<KafkaSinkCfg>({
      .source_name = kKafkaSinkSourceName,
      .make = [](const runtime::Dependencies&) -> Result<std::unique_ptr<runtime::SinkComponent>> {
        return std::make_unique<KafkaSink>();
      },
      .probe = [](const KafkaSinkCfg& cfg) -> runtime::Probe {
        // Without producer settings Init refuses the node; there are no brokers to ask.
        if (!cfg.kafka) return runtime::NothingToProbe{};
        return runtime::KafkaProbe{cfg.kafka->common};
      },
  });
}

}  // namespace agent::components
