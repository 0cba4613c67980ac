#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace agent::config {

/// A configured pipeline node. The runtime sees every node through the base fields of its kind
/// and hands the full record to the component, which checks the class with dynamic_cast before
/// reading its own keys.
struct Node {
  Node() = default;
  Node(const Node&) = default;
  Node& operator=(const Node&) = default;
  Node(Node&&) = default;
  Node& operator=(Node&&) = default;
  virtual ~Node();

  /// The qualified class name, module "." class, e.g. "agent.FeedsDBGenerator"; used where
  /// errors name the class of a configuration record.
  virtual std::string_view TypeName() const = 0;
};

/// Base keys of every generator ("input") node.
struct GeneratorNode : Node {
  std::string name;
  std::string sourceName;
  std::uint64_t threads = 1;
  std::uint64_t outputBufferSize = 1;
};

/// Base keys of every transform node; `inputs` names the upstream nodes.
struct TransformNode : Node {
  std::string name;
  std::string sourceName;
  std::uint64_t threads = 1;
  std::uint64_t outputBufferSize = 1;
  std::vector<std::string> inputs;
};

/// Base keys of every sink node; `inputs` names the upstream nodes.
struct SinkNode : Node {
  std::string name;
  std::string sourceName;
  std::uint64_t threads = 1;
  std::vector<std::string> inputs;
};

}  // namespace agent::config
