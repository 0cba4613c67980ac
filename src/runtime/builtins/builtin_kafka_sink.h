#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/builtins/builtin_kafka_sink_cfg.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "tools/kafka/producer.h"

namespace agent::runtime {

inline constexpr std::string_view kBuiltinKafkaSinkSourceName = "kafka";

/// The runtime's Kafka sink: publishes each payload as one JSON message, without a key, to every
/// configured topic, waits until the broker has answered for all of them, and then acknowledges
/// an envelope on its success queue, or, when publishing failed, answers on its error queue with
/// the reason.
class BuiltinKafkaSink final : public SinkComponent {
 public:
  Status Init(const config::SinkCfg& config) override;
  /// Safe for concurrent calls.
  Status Sink(Payload value) override;

 private:
  std::vector<std::string> topics_;
  std::unique_ptr<kafka::Producer> producer_;
};

/// "pipeline#KafkaSink"; the check asks its brokers for the cluster's metadata.
Declaration BuiltinKafkaSinkDeclaration();

}  // namespace agent::runtime
