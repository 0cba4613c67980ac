/*
 * Declares the settings record of a MISP sink: the server connection, three tag prefixes and a
 * list of custom tags, on top of the shared sink settings. Bind fills the members by key, and
 * readers then go through the const getters, whose references are valid only as long as the record
 * itself lives.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// The record of class "agent#MispSink"; members carry the Pkl key names and the defaults of
/// pkl/agent.pkl.
struct MispSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "agent#MispSink";
  config::ServerCfg server;
  std::string threatActorsTagPrefix;
  std::string malwareTagPrefix;
  std::string feedTagPrefix;
  std::vector<std::string> customTags;

  std::string_view TypeName() const override { return "agent.MispSink"; }
  const config::ServerCfg& GetServer() const { return server; }
  const std::string& GetThreatActorsTagPrefix() const { return threatActorsTagPrefix; }
  const std::string& GetMalwareTagPrefix() const { return malwareTagPrefix; }
  const std::string& GetFeedTagPrefix() const { return feedTagPrefix; }
  const std::vector<std::string>& GetCustomTags() const { return customTags; }
};

Status Bind(config::Fields& fields, MispSinkCfg& record);

}  // namespace agent::components
