#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "config/node.h"
#include "runtime/component_registry.h"
#include "runtime/node/generator_node.h"
#include "runtime/node/node_options.h"
#include "runtime/node/sink_node.h"
#include "runtime/node/transform_node.h"
#include "tools/log/logger.h"

namespace agent::runtime {

/// What building a node needs besides its configuration.
struct NodeEnvironment {
  const ComponentRegistry* registry = nullptr;
  /// The runtime's logger, from which each node's logger derives.
  log::Logger logger;
  NodeOptions options;
  /// What every sink's outgoing work derives from (SinkComponent::SetStopContext).
  Context stop;
};

/// The most `threads` a transform or sink node may have: each is a thread of its own, started
/// with the node, and beyond a few thousand the process runs out of them.
inline constexpr std::uint64_t kMaxNodeThreads = 1024;

/// Validates the base fields, makes a fresh component for the source name, hands it its logger
/// (fields "source", "type", "lane_name") and initialises it with the node's configuration.
Result<std::unique_ptr<GeneratorNode>> NewGeneratorNode(const config::GeneratorCfg& config,
                                                        const NodeEnvironment& env);
Result<std::unique_ptr<TransformNode>> NewTransformNode(const config::TransformCfg& config,
                                                        const NodeEnvironment& env);
/// The component of a transform node as NewTransformNode makes and initialises it, without the
/// node's threads and queues: for a caller that runs its Transform itself.
Result<std::unique_ptr<TransformComponent>> NewTransformComponent(
    const config::TransformCfg& config, const NodeEnvironment& env);
Result<std::unique_ptr<SinkNode>> NewSinkNode(const config::SinkCfg& config,
                                              const NodeEnvironment& env);

}  // namespace agent::runtime
