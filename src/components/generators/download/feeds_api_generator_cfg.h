#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// The record of class "agent#FeedsAPIGenerator"; members carry the Pkl key names and the
/// defaults of pkl/agent.pkl.
struct FeedsAPIGeneratorCfg : config::GeneratorCfg {
  static constexpr std::string_view kPklClass = "agent#FeedsAPIGenerator";
  config::ScheduleCfg schedule;
  config::ServerCfg server;
  config::FeedsAPIRequestParams filter;
  std::string support;

  std::string_view TypeName() const override { return "agent.FeedsAPIGenerator"; }
  const config::ScheduleCfg& GetSchedule() const { return schedule; }
  const config::ServerCfg& GetServer() const { return server; }
  const config::FeedsAPIRequestParams& GetFilter() const { return filter; }
  const std::string& GetSupport() const { return support; }
};

Status Bind(config::Fields& fields, FeedsAPIGeneratorCfg& record);

}  // namespace agent::components
