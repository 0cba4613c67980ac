#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "runtime/builtins/builtin_kafka_sink_cfg.h"

namespace agent::components {

/// The record of class "agent#KafkaSink".
struct KafkaSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "agent#KafkaSink";
  /// The runtime's Kafka sink settings; absent when configured as null.
  std::optional<runtime::BuiltinKafkaSinkCfg> kafka;

  std::string_view TypeName() const override { return "agent.KafkaSink"; }
  const std::optional<runtime::BuiltinKafkaSinkCfg>& GetKafka() const { return kafka; }
};

Status Bind(config::Fields& fields, KafkaSinkCfg& record);

}  // namespace agent::components
