#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "ctl/notes.h"
#include "json/value.h"
#include "runtime/component.h"

namespace agent::ctl {

/// What one transform did with one record, and what it logged about it.
struct TransformStep {
  /// The node's configured name and its source name ("filter", "mapper").
  std::string node;
  std::string source;
  /// The record went no further: a filter dropped it, or the transform failed.
  bool dropped = false;
  std::vector<Note> notes;
};

/// The transforms of a route, made and initialised from their configuration as the agent makes
/// them (the same registry, factories and Init), then run one record at a time, so that what each
/// transform decides and logs can be told record by record. Their log lines, down to debug, are
/// kept instead of written.
class TransformChain {
 public:
  static Result<TransformChain> Build(const std::vector<const config::TransformCfg*>& transforms);

  /// What each transform logged while it was initialised (a rule that does not compile, for
  /// one); nodes that logged nothing are left out.
  const std::vector<TransformStep>& Initialised() const { return initialised_; }

  /// The record that leaves the last transform, absent when one dropped it, with every step.
  struct Outcome {
    std::vector<TransformStep> steps;
    std::optional<json::Value> record;
  };
  Outcome Run(json::Value record) const;

 private:
  struct Node {
    std::string name;
    std::string source;
    std::unique_ptr<runtime::TransformComponent> component;
  };

  TransformChain() = default;

  std::vector<Node> nodes_;
  std::vector<TransformStep> initialised_;
  std::shared_ptr<NoteTaker> notes_ = std::make_shared<NoteTaker>();
};

}  // namespace agent::ctl
