#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// The record of class "agent#NADSink"; members carry the Pkl key names and the defaults of
/// pkl/agent.pkl.
struct NADSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "agent#NADSink";
  config::ServerCfg server;
  /// NadListColor member, e.g. "red".
  std::string color = "red";
  /// NadListType member, e.g. "ip".
  std::string type = "ip";
  std::string externalKey;

  std::string_view TypeName() const override { return "agent.NADSink"; }
  const config::ServerCfg& GetServer() const { return server; }
  const std::string& GetColor() const { return color; }
  const std::string& GetType() const { return type; }
  const std::string& GetExternalKey() const { return externalKey; }
};

Status Bind(config::Fields& fields, NADSinkCfg& record);

}  // namespace agent::components
