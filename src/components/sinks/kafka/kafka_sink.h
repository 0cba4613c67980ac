#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/sinks/kafka/kafka_sink_cfg.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "tools/kafka/producer.h"

namespace agent::components {

inline constexpr std::string_view kKafkaSinkSourceName = "kafka_sink";

/// Publishes every record of a batch to every configured topic, keyed by the record's id (or its
/// structural hash), waits until the broker has answered for every message, and acknowledges
/// the batch: done when all were delivered, failed with the first error otherwise, so that the
/// batch's indicators are recorded and resent.
class KafkaSink final : public runtime::SinkComponent {
 public:
  Status Init(const config::SinkCfg& config) override;
  /// Safe for concurrent calls: the producer is shared, and nothing else changes.
  Status Sink(runtime::Payload value) override;

 private:
  std::vector<std::string> topics_;
  std::unique_ptr<kafka::Producer> producer_;
};

/// "agent#KafkaSink"; the check asks its brokers for the cluster's metadata, when it names any.
runtime::Declaration KafkaSinkDeclaration();

}  // namespace agent::components
