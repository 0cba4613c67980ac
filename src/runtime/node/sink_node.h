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

/// A running sink: up to `threads` values at once through its component. The node never
/// acknowledges anything; that is the component's job.
class SinkNode {
 public:
  SinkNode(std::string name, std::size_t threads, std::unique_ptr<SinkComponent> component,
           log::Logger logger, NodeOptions options);
  SinkNode(const SinkNode&) = delete;
  SinkNode& operator=(const SinkNode&) = delete;
  ~SinkNode() { Wait(); }

  const std::string& Name() const { return name_; }
  void AddInput(std::shared_ptr<Queue> input) { inputs_.push_back(std::move(input)); }

  /// "no input channels configured" when nothing feeds it.
  Status Ready() const;
  /// Starts processing; only after Ready.
  void Start();
  void Wait();

 private:
  void Process(Payload value);

  std::string name_;
  std::size_t threads_ = 1;
  std::unique_ptr<SinkComponent> component_;
  log::Logger logger_;
  NodeOptions options_;
  NodeMetrics metrics_;
  std::vector<std::shared_ptr<Queue>> inputs_;
  std::optional<MergedInput> input_;
  std::optional<WorkerPool> workers_;
};

}  // namespace agent::runtime
