#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// What the feeds API generator downloads.
struct FeedsAPIRequestParams {
  static constexpr std::string_view kPklClass = "agent#FeedsAPIRequestParams";
  /// Sub-path appended to the request path; absent is not the same as empty.
  std::optional<std::string> path;
  /// FeedIndicatorField members.
  std::vector<std::string> fields;
  /// IoCType members.
  std::vector<std::string> types;
  /// FeedItemAction members.
  std::vector<std::string> actions;
  config::Pagination pagination;
};

/// The record of class "agent#FeedsAPIGenerator"; members carry the Pkl key names and the
/// defaults of pkl/agent.pkl.
struct FeedsAPIGeneratorCfg : config::GeneratorCfg {
  static constexpr std::string_view kPklClass = "agent#FeedsAPIGenerator";
  config::ScheduleCfg schedule;
  config::ServerCfg server;
  FeedsAPIRequestParams filter;
  std::string support;

  std::string_view TypeName() const override { return "agent.FeedsAPIGenerator"; }
  const config::ScheduleCfg& GetSchedule() const { return schedule; }
  const config::ServerCfg& GetServer() const { return server; }
  const FeedsAPIRequestParams& GetFilter() const { return filter; }
  const std::string& GetSupport() const { return support; }
};

Status Bind(config::Fields& fields, FeedsAPIRequestParams& record);
Status Bind(config::Fields& fields, FeedsAPIGeneratorCfg& record);

}  // namespace agent::components
