/*
 * Holds a filter node's rules as uncompiled text, in the order configured. Bind fills them from
 * the key "filters", and the transform reads them through GetFilters when it compiles them.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"

namespace agent::config {
class Fields;
}

namespace agent::components {

/// The record of class "agent#Filter".
struct FilterCfg : config::TransformCfg {
  static constexpr std::string_view kPklClass = "agent#Filter";
  std::vector<std::string> filters;

  std::string_view TypeName() const override { return "agent.Filter"; }
  const std::vector<std::string>& GetFilters() const { return filters; }
};

Status Bind(config::Fields& fields, FilterCfg& record);

}  // namespace agent::components
