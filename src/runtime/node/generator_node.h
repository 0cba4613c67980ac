#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "runtime/component.h"
#include "runtime/node/node_metrics.h"
#include "runtime/node/node_options.h"
#include "tools/log/logger.h"

namespace agent::runtime {

/// A running generator: its component's Generate fills a collecting queue, and a forwarding
/// thread hands every value to each output in order, re-wrapping envelopes.
class GeneratorNode {
 public:
  GeneratorNode(std::string name, std::size_t output_buffer_size,
                std::unique_ptr<GeneratorComponent> component, log::Logger logger,
                NodeOptions options);
  GeneratorNode(const GeneratorNode&) = delete;
  GeneratorNode& operator=(const GeneratorNode&) = delete;
  ~GeneratorNode() { Wait(); }

  const std::string& Name() const { return name_; }
  std::size_t OutputBufferSize() const { return output_buffer_size_; }
  void AddOutput(std::shared_ptr<Queue> output) { outputs_.push_back(std::move(output)); }

  /// "no output channels configured" when nothing consumes this node.
  Status Ready() const;
  /// Starts Generate with `ctx`, and the forwarding; only after Ready.
  void Start(const Context& ctx);
  /// Waits until Generate has returned and every collected value is forwarded.
  void Wait();

 private:
  void Generate(const Context& ctx);
  void Forward();
  /// The reason a collected value is not forwarded, if any.
  std::optional<std::string> Unforwardable(const Payload& value) const;

  std::string name_;
  std::size_t output_buffer_size_ = 1;
  std::unique_ptr<GeneratorComponent> component_;
  log::Logger logger_;
  NodeOptions options_;
  NodeMetrics metrics_;
  std::vector<std::shared_ptr<Queue>> outputs_;
  std::shared_ptr<Queue> collecting_;
  std::jthread generate_;
  std::jthread forward_;
};

}  // namespace agent::runtime
