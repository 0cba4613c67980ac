#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/registration.h"
#include "runtime/component.h"
#include "runtime/registry.h"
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
  Status Sink(runtime::Value value) override;

 private:
  std::vector<std::string> topics_;
  std::unique_ptr<kafka::Producer> producer_;
};

/// Registers "kafka_sink".
void RegisterKafkaSink(runtime::Registry& registry, const Dependencies& deps);

}  // namespace agent::components
