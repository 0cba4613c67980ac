#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/root.h"
#include "runtime/check_item.h"
#include "runtime/node/node_factory.h"

namespace agent::runtime {

/// One configured pipeline: its nodes, joined by bounded queues within the pipeline only.
class Pipeline {
 public:
  /// Builds all sinks, then all transforms, then all generators, each in configuration order,
  /// and connects them; the first failure stops creation.
  static Result<std::unique_ptr<Pipeline>> Create(const config::PipelineCfg& config,
                                                  const NodeEnvironment& env);
  /// Builds every node as Create does and connects them, without running anything; goes on
  /// past a failure. One item per node (and one for the pipeline when its transforms form a
  /// cycle): creation's error for a node that cannot be built, and once all are built, Ready's
  /// error for a node that would not start.
  static std::vector<CheckItem> Check(const config::PipelineCfg& config,
                                      const NodeEnvironment& env);
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline();

  const std::string& Name() const { return name_; }

  /// The first node that cannot start because it is not connected, wrapped "run sink node: %w",
  /// "run transform node: %w" or "run input node: %w"; nothing when all can start.
  Status Ready() const;
  /// Starts sinks, then transforms, then generators (whose Generate runs with `ctx`); only
  /// after Ready.
  void Start(const Context& ctx);
  /// Waits until every generator has returned and every node has drained its inputs.
  void Wait();

 private:
  explicit Pipeline(std::string name) : name_(std::move(name)) {}
  void Connect(const config::PipelineCfg& config);

  std::string name_;
  std::vector<std::unique_ptr<SinkNode>> sinks_;
  std::vector<std::unique_ptr<TransformNode>> transforms_;
  std::vector<std::unique_ptr<GeneratorNode>> generators_;
};

}  // namespace agent::runtime
