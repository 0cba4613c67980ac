#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// The record of class "agent#FeedsDBGenerator"; members carry the Pkl key names and the
/// defaults of pkl/agent.pkl.
struct FeedsDBGeneratorCfg : config::GeneratorCfg {
  static constexpr std::string_view kPklClass = "agent#FeedsDBGenerator";
  config::ScheduleCfg schedule;
  config::Duration delay{0, "s"};

  std::string_view TypeName() const override { return "agent.FeedsDBGenerator"; }
  const config::ScheduleCfg& GetSchedule() const { return schedule; }
  const config::Duration& GetDelay() const { return delay; }
};

/// The record of class "agent#FeedsFailedDBGenerator".
struct FeedsFailedDBGeneratorCfg : config::GeneratorCfg {
  static constexpr std::string_view kPklClass = "agent#FeedsFailedDBGenerator";
  /// `name` of the FeedsDBGenerator whose failures this node resends.
  std::string feedGenName;
  config::ScheduleCfg schedule;
  config::Duration delay{0, "s"};

  std::string_view TypeName() const override { return "agent.FeedsFailedDBGenerator"; }
  const std::string& GetFeedGenName() const { return feedGenName; }
  const config::ScheduleCfg& GetSchedule() const { return schedule; }
  const config::Duration& GetDelay() const { return delay; }
};

Status Bind(config::Fields& fields, FeedsDBGeneratorCfg& record);
Status Bind(config::Fields& fields, FeedsFailedDBGeneratorCfg& record);

}  // namespace agent::components
