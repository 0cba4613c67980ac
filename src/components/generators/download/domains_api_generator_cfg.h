#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// The record of class "agent#DomainsAPIGenerator"; members carry the Pkl key names and the
/// defaults of pkl/agent.pkl.
struct DomainsAPIGeneratorCfg : config::GeneratorCfg {
  static constexpr std::string_view kPklClass = "agent#DomainsAPIGenerator";
  config::ScheduleCfg schedule;
  config::ServerCfg server;
  config::Pagination pagination;
  std::string support;

  std::string_view TypeName() const override { return "agent.DomainsAPIGenerator"; }
  const config::ScheduleCfg& GetSchedule() const { return schedule; }
  const config::ServerCfg& GetServer() const { return server; }
  const config::Pagination& GetPagination() const { return pagination; }
  const std::string& GetSupport() const { return support; }
};

Status Bind(config::Fields& fields, DomainsAPIGeneratorCfg& record);

}  // namespace agent::components
