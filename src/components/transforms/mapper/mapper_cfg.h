/*
 * Holds a mapper node's settings as text: JSONPath expressions and rules by output key, their
 * order, and the keys to flatten. Bind fills the record, and the transform compiles the texts in
 * Init.
 */
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"

namespace agent::config {
class Fields;
}

namespace agent::components {

/// The record of class "agent#Mapper"; members carry the Pkl key names and the defaults of
/// pkl/agent.pkl.
struct MapperCfg : config::TransformCfg {
  static constexpr std::string_view kPklClass = "agent#Mapper";
  std::map<std::string, std::string> jsonpath;
  // A std::map iterates in sorted key order, so the wanted order needs its own list; when it is
  // empty, sorted order applies.
  std::vector<std::string> jsonpathOrder;
  std::map<std::string, std::string> rules;
  // A list that is not empty also selects: a rule whose key is missing from it is compiled but not
  // run.
  std::vector<std::string> rulesOrder;
  std::vector<std::string> flattens;
  std::string flatterDelimiter = ".";

  std::string_view TypeName() const override { return "agent.Mapper"; }
  const std::map<std::string, std::string>& GetJsonpath() const { return jsonpath; }
  const std::vector<std::string>& GetJsonpathOrder() const { return jsonpathOrder; }
  const std::map<std::string, std::string>& GetRules() const { return rules; }
  const std::vector<std::string>& GetRulesOrder() const { return rulesOrder; }
  const std::vector<std::string>& GetFlattens() const { return flattens; }
  const std::string& GetFlatterDelimiter() const { return flatterDelimiter; }
};

Status Bind(config::Fields& fields, MapperCfg& record);

}  // namespace agent::components
