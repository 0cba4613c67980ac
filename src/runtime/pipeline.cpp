/*
 * Turns a pipeline configuration into sinks, transforms and generators joined by queues, then runs
 * them and waits for them to finish. Create refuses cyclic transforms, makes the nodes and
 * connects them, and returns the first error it meets. Check goes through the same steps but
 * collects an item per node, so that one call can report several failures. Nodes and configuration
 * records are paired by index, so the node vectors must keep the configuration's order.
 */
#include "runtime/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace agent::runtime {

namespace {

/// Builds one node per configuration record, wrapping a failure as "<init>: <each>: <cause>".
template <class Node, class Config, class Make>
Status BuildAll(const std::vector<std::shared_ptr<const Config>>& configs,
                std::vector<std::unique_ptr<Node>>& nodes, Make make, std::string_view each,
                std::string_view init) {
  for (const auto& config : configs) {
    auto node = make(*config);
    if (!node) return Err(Error::Wrap(init, Error::Wrap(each, node.error())));
    nodes.push_back(std::move(*node));
  }
  return {};
}

bool Names(const std::vector<std::string>& inputs, const std::string& name) {
  return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
}

/// Makes a queue from each upstream node named in `inputs` (transforms first, generators
/// second) to `downstream`; names of nodes outside the pipeline match nothing.
template <class Downstream>
void ConnectInputs(Downstream& downstream, const std::vector<std::string>& inputs,
                   const std::vector<std::unique_ptr<TransformNode>>& transforms,
                   const std::vector<std::unique_ptr<GeneratorNode>>& generators) {
  // A match gets a queue of its own, sized by the upstream node and held by both ends, so an
  // upstream feeding three nodes has three queues. A name listed twice in `inputs` still gives one
  // queue, because the loops run over the nodes and not over the names.
  auto join = [&](auto& upstream) {
    if (!Names(inputs, upstream.Name())) return;
    auto queue = std::make_shared<Queue>(upstream.OutputBufferSize());
    downstream.AddInput(queue);
    upstream.AddOutput(std::move(queue));
  };
  for (const auto& transform : transforms) join(*transform);
  for (const auto& generator : generators) join(*generator);
}

/// Refuses transforms that feed on their own output, directly or through others: such a loop
/// never drains, so the pipeline could never stop.
Status CheckAcyclic(const std::vector<std::shared_ptr<const config::TransformCfg>>& transforms) {
  enum class Mark { kNew, kOnPath, kDone };
  std::vector<Mark> marks(transforms.size(), Mark::kNew);
  std::vector<std::string> path;
  // Depth-first along the inputs; a transform met again while on the path closes a cycle.
  std::function<Status(std::size_t)> visit = [&](std::size_t i) -> Status {
    marks[i] = Mark::kOnPath;
    path.push_back(transforms[i]->name);
    // Only inputs that name a transform are followed; a generator has no inputs and cannot be part
    // of a cycle.
    for (std::size_t up = 0; up < transforms.size(); ++up) {
      if (!Names(transforms[i]->inputs, transforms[up]->name)) continue;
      if (marks[up] == Mark::kOnPath) {
        // The path runs against the flow of values; written with the flow: "t1 -> t2 -> t1".
        const auto from = std::find(path.begin(), path.end(), transforms[up]->name);
        // Say t1 reads from t2, t2 from t3 and t3 from t1. The path is then [t1, t2, t3], and
        // walking it backwards from the end to t1 gives "t1 -> t3 -> t2 -> t1". Transforms on the
        // path before `from` only led to the cycle and are left out.
        std::string cycle = transforms[up]->name;
        for (auto it = path.end(); it != from;) cycle += " -> " + *--it;
        return Err(Errorf("transforms form a cycle: {}", cycle));
      }
      // A transform marked kDone was explored without finding a cycle, so it is not visited again.
      if (marks[up] == Mark::kNew) AGENT_TRY(visit(up));
    }
    // Taking the transform off the path lets two branches share an upstream: reaching it a second
    // time finds kDone, not kOnPath.
    path.pop_back();
    marks[i] = Mark::kDone;
    return {};
  };
  // Starts from each transform not yet visited, since a cycle need not be reachable from the first
  // one.
  for (std::size_t i = 0; i < transforms.size(); ++i) {
    if (marks[i] == Mark::kNew) AGENT_TRY(visit(i));
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Pipeline>> Pipeline::Create(const config::PipelineCfg& config,
                                                   const NodeEnvironment& env) {
  AGENT_TRY(CheckAcyclic(config.transforms));
  // An early return below destroys this partly built pipeline. Its nodes were not started, so the
  // sinks and transforms have no workers to wait for.
  std::unique_ptr<Pipeline> pipeline(new Pipeline(config.name));
  AGENT_TRY(BuildAll(
      config.sinks, pipeline->sinks_, [&](const config::SinkCfg& c) { return NewSinkNode(c, env); },
      "new sink node", "init sink nodes"));
  AGENT_TRY(BuildAll(
      config.transforms, pipeline->transforms_,
      [&](const config::TransformCfg& c) { return NewTransformNode(c, env); }, "new transform node",
      "init transform nodes"));
  AGENT_TRY(BuildAll(
      config.inputs, pipeline->generators_,
      [&](const config::GeneratorCfg& c) { return NewGeneratorNode(c, env); }, "new input node",
      "init input nodes"));
  pipeline->Connect(config);
  return pipeline;
}

namespace {

/// Makes one node per configuration record, each with an item of its own; returns whether all
/// were made.
template <class Node, class Config, class Make>
bool CheckAll(const std::string& pipeline,
              const std::vector<std::shared_ptr<const Config>>& configs,
              std::vector<std::unique_ptr<Node>>& nodes, Make make, std::string_view kind,
              std::string_view each, std::vector<CheckItem>& items) {
  bool all = true;
  for (const auto& config : configs) {
    // The reference stays valid for the whole iteration because nothing else is appended to
    // `items` before the next one. Pipeline "p" with a record named "n" and source "s" is shown as
    // "p/n (s)".
    CheckItem& item = items.emplace_back(CheckItem{
        std::string(kind), fmt::format("{}/{} ({})", pipeline, config->name, config->sourceName),
        std::nullopt});
    auto node = make(*config);
    if (node) {
      nodes.push_back(std::move(*node));
    } else {
      item.error = Error::Wrap(each, node.error());
      all = false;
    }
  }
  return all;
}

/// Puts `node`'s Ready error, wrapped with `context`, on its item.
template <class Node>
void CheckReady(const Node& node, std::string_view context, CheckItem& item) {
  // A node that is ready leaves its item without an error, which marks the check as passed.
  if (auto ready = node.Ready(); !ready) item.error = Error::Wrap(context, ready.error());
}

}  // namespace

std::vector<CheckItem> Pipeline::Check(const config::PipelineCfg& config,
                                       const NodeEnvironment& env) {
  std::vector<CheckItem> items;
  bool complete = true;
  if (auto acyclic = CheckAcyclic(config.transforms); !acyclic) {
    items.push_back({"pipeline", config.name, acyclic.error()});
    complete = false;
  }
  const std::size_t first = items.size();
  // This pipeline is never started: its nodes are made, possibly connected, and destroyed on
  // return.
  std::unique_ptr<Pipeline> pipeline(new Pipeline(config.name));
  // The &= operator does not short-circuit, so transforms and inputs are still checked after a
  // sink has failed.
  complete &= CheckAll(
      config.name, config.sinks, pipeline->sinks_,
      [&](const config::SinkCfg& c) { return NewSinkNode(c, env); }, "sink", "new sink node",
      items);
  complete &= CheckAll(
      config.name, config.transforms, pipeline->transforms_,
      [&](const config::TransformCfg& c) { return NewTransformNode(c, env); }, "transform",
      "new transform node", items);
  complete &= CheckAll(
      config.name, config.inputs, pipeline->generators_,
      [&](const config::GeneratorCfg& c) { return NewGeneratorNode(c, env); }, "input",
      "new input node", items);
  // Connections are judged only between nodes that all exist: a missing one would make its
  // neighbours look unconnected.
  if (!complete) return items;
  pipeline->Connect(config);
  // The node items were added as sinks, transforms, generators, and the loops below must keep that
  // order for i to stay on the matching item. With two sinks and one transform, the first
  // generator's item is items[first + 3].
  std::size_t i = first;
  for (const auto& sink : pipeline->sinks_) CheckReady(*sink, "run sink node", items[i++]);
  for (const auto& transform : pipeline->transforms_) {
    CheckReady(*transform, "run transform node", items[i++]);
  }
  for (const auto& generator : pipeline->generators_) {
    CheckReady(*generator, "run input node", items[i++]);
  }
  return items;
}

// Blocks until the started nodes have finished.
Pipeline::~Pipeline() { Wait(); }

// Needs a node for every sink and transform record, or index i would pair a node with another
// node's inputs. Create returns before this point when a node fails, and so does Check.
void Pipeline::Connect(const config::PipelineCfg& config) {
  for (std::size_t i = 0; i < sinks_.size(); ++i) {
    ConnectInputs(*sinks_[i], config.sinks[i]->inputs, transforms_, generators_);
  }
  for (std::size_t i = 0; i < transforms_.size(); ++i) {
    ConnectInputs(*transforms_[i], config.transforms[i]->inputs, transforms_, generators_);
  }
}

Status Pipeline::Ready() const {
  for (const auto& sink : sinks_) AGENT_TRY_WRAP(sink->Ready(), "run sink node");
  for (const auto& transform : transforms_)
    AGENT_TRY_WRAP(transform->Ready(), "run transform node");
  for (const auto& generator : generators_) AGENT_TRY_WRAP(generator->Ready(), "run input node");
  return {};
}

// Consumers start before what feeds them, so the generators come last. They alone receive ctx;
// transforms and sinks stop when their inputs are closed and drained.
void Pipeline::Start(const Context& ctx) {
  for (const auto& sink : sinks_) sink->Start();
  for (const auto& transform : transforms_) transform->Start();
  for (const auto& generator : generators_) generator->Start(ctx);
}

// Follows the flow of values. The last worker of a transform closes its outputs, which lets the
// nodes behind it drain and end in turn.
void Pipeline::Wait() {
  for (const auto& generator : generators_) generator->Wait();
  for (const auto& transform : transforms_) transform->Wait();
  for (const auto& sink : sinks_) sink->Wait();
}

}  // namespace agent::runtime
