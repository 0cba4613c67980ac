#pragma once

#include <string_view>

#include "base/error.h"
#include "config/node.h"

namespace agent::config {
class Fields;
}

namespace agent::components {

/// The record of class "agent#FeedsDBSink": the base keys only.
struct FeedsDBSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "agent#FeedsDBSink";
  std::string_view TypeName() const override { return "agent.FeedsDBSink"; }
};

Status Bind(config::Fields& fields, FeedsDBSinkCfg& record);

}  // namespace agent::components
