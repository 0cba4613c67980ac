#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/errors.h"

namespace agent::config {

/// A configured pipeline node. The runtime sees every node through the base fields of its kind
/// and hands the full record to the component, which takes it as its own class with Cast before
/// reading its own keys.
struct NodeCfg {
  NodeCfg() = default;
  NodeCfg(const NodeCfg&) = default;
  NodeCfg& operator=(const NodeCfg&) = default;
  NodeCfg(NodeCfg&&) = default;
  NodeCfg& operator=(NodeCfg&&) = default;
  virtual ~NodeCfg();

  /// The qualified class name, module "." class, e.g. "agent.FeedsDBGenerator"; used where
  /// errors name the class of a configuration record.
  virtual std::string_view TypeName() const = 0;
};

/// Base keys of every generator ("input") node.
struct GeneratorCfg : NodeCfg {
  std::string name;
  std::string sourceName;
  std::uint64_t threads = 1;
  std::uint64_t outputBufferSize = 1;
};

/// Base keys of every transform node; `inputs` names the upstream nodes.
struct TransformCfg : NodeCfg {
  std::string name;
  std::string sourceName;
  std::uint64_t threads = 1;
  std::uint64_t outputBufferSize = 1;
  std::vector<std::string> inputs;
};

/// Base keys of every sink node; `inputs` names the upstream nodes.
struct SinkCfg : NodeCfg {
  std::string name;
  std::string sourceName;
  std::uint64_t threads = 1;
  std::vector<std::string> inputs;
};

/// The record as its own class `T`, or "type assertion failed: expected <T's class>, got <the
/// record's class>": the first line of every component's Init.
template <class T>
Result<const T*> Cast(const NodeCfg& node) {
  if (const auto* own = dynamic_cast<const T*>(&node)) return own;
  return Err(domain::ErrTypeAssert(T().TypeName(), node.TypeName()));
}

}  // namespace agent::config
