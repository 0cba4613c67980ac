#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "runtime/component.h"
#include "runtime/node/merged_input.h"
#include "runtime/node/node_metrics.h"
#include "runtime/node/node_options.h"
#include "runtime/node/worker_pool.h"
#include "tools/log/logger.h"

namespace agent::runtime {

/// A running transform: up to `threads` values at once through its component, each result
/// deep-copied to every output; outputs close once the inputs are closed and drained.
class TransformNode {
 public:
  TransformNode(std::string name, std::size_t threads, std::size_t output_buffer_size,
                std::unique_ptr<TransformComponent> component, log::Logger logger,
                NodeOptions options);
  TransformNode(const TransformNode&) = delete;
  TransformNode& operator=(const TransformNode&) = delete;
  ~TransformNode() { Wait(); }

  const std::string& Name() const { return name_; }
  std::size_t OutputBufferSize() const { return output_buffer_size_; }
  void AddInput(std::shared_ptr<Queue> input) { inputs_.push_back(std::move(input)); }
  void AddOutput(std::shared_ptr<Queue> output) { outputs_.push_back(std::move(output)); }

  /// "no input channels configured for '%s'" or "no output channels configured for '%s'" when
  /// it is not connected both ways.
  Status Ready() const;
  /// Starts processing; only after Ready.
  void Start();
  void Wait();

 private:
  void Process(Payload value);
  void CloseOutputs();

  std::string name_;
  std::size_t threads_ = 1;
  std::size_t output_buffer_size_ = 1;
  std::unique_ptr<TransformComponent> component_;
  log::Logger logger_;
  NodeOptions options_;
  NodeMetrics metrics_;
  std::vector<std::shared_ptr<Queue>> inputs_;
  std::vector<std::shared_ptr<Queue>> outputs_;
  std::optional<MergedInput> input_;
  std::optional<WorkerPool> workers_;
};

}  // namespace agent::runtime
