#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "config/units.h"

// The records of the runtime's Kafka sink (class "pipeline#KafkaSink"), which the agent's Kafka
// sink also takes as its producer settings. Members carry the Pkl key names; defaults match
// pkl/pipeline.pkl.

namespace agent::config {
class Fields;
}

namespace agent::runtime {

/// SASL authentication of the Kafka producer; the mechanism is checked by the producer.
struct SaslAuth {
  static constexpr std::string_view kPklClass = "pipeline#SaslAuth";
  std::string saslMechanism;
  std::string saslUsername;
  std::string saslPassword;
};

struct KafkaCommon {
  static constexpr std::string_view kPklClass = "pipeline#KafkaCommon";
  std::vector<std::string> brokers;
  std::vector<std::string> topics;
  std::optional<std::string> version;
  std::optional<SaslAuth> saslAuth;
};

/// The runtime's Kafka sink; also the producer settings of the agent's KafkaSink.
struct BuiltinKafkaSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "pipeline#KafkaSink";
  KafkaCommon common;
  config::DataSize maxRequestSize{1, "mib"};
  config::Duration lingerMs{5, "ms"};
  std::int64_t batchNumMessages = 10000;
  std::optional<std::string> transactionId;

  std::string_view TypeName() const override { return "pipeline.KafkaSink"; }
};

Status Bind(config::Fields& fields, SaslAuth& record);
Status Bind(config::Fields& fields, KafkaCommon& record);
Status Bind(config::Fields& fields, BuiltinKafkaSinkCfg& record);

}  // namespace agent::runtime
