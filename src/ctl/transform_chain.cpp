/*
 * Makes a route's transforms from their configuration and runs single records through them,
 * keeping what each one did and logged. All components log to one shared note taker, which is read
 * after each node so that the lines land under the node that wrote them. Runs of one chain must
 * therefore not overlap.
 */
#include "ctl/transform_chain.h"

#include "components/declarations.h"
#include "components/transforms/record_batch.h"
#include "message/message.h"
#include "runtime/component_registry.h"
#include "runtime/node/node_factory.h"

namespace agent::ctl {

Result<TransformChain> TransformChain::Build(
    const std::vector<const config::TransformCfg*>& transforms) {
  TransformChain chain;
  // Transforms share nothing with the other nodes: their factories need no repository.
  const runtime::ComponentRegistry registry =
      runtime::NewComponentRegistry(components::Declarations(), runtime::Dependencies{});
  // `env` holds only a pointer to `registry`, which has to outlive the loop that makes the
  // components.
  const runtime::NodeEnvironment env{&registry, log::Logger(chain.notes_, log::Level::Debug), {}};
  for (const config::TransformCfg* transform : transforms) {
    auto component = runtime::NewTransformComponent(*transform, env);
    if (!component) {
      return Err(Wrapf(component.error(), "transform '{}'", transform->name));
    }
    // Taken now, so that lines from initialisation do not turn up in the first step of a later
    // Run.
    if (auto notes = chain.notes_->Take(); !notes.empty()) {
      chain.initialised_.push_back(
          {transform->name, transform->sourceName, false, std::move(notes)});
    }
    chain.nodes_.push_back({transform->name, transform->sourceName, std::move(*component)});
  }
  return chain;
}

TransformChain::Outcome TransformChain::Run(json::Value record) const {
  Outcome outcome;
  // The record travels as a batch of one, so an empty batch after a transform means that it was
  // dropped.
  runtime::Payload value = message::Message::New(
      runtime::Payload::Make(components::Records{std::move(record)}), nullptr, nullptr);
  for (const Node& node : nodes_) {
    value = node.component->Transform(std::move(value));
    TransformStep& step = outcome.steps.emplace_back(TransformStep{node.name, node.source});
    step.notes = notes_->Take();
    auto received = message::Receive<components::Records>(value);
    if (received && !received->batch->empty()) continue;
    step.dropped = true;
    if (!received) {
      // The runtime passes nothing on for such a value, so the record ends here too.
      const Error* error = value.AsError();
      step.notes.push_back(
          {log::Level::Error, (error != nullptr ? *error : received.error()).message(), {}});
    }
    return outcome;
  }
  // The loop has returned for a failed or empty batch, so there is a first record here; with no
  // transforms it is the input itself.
  outcome.record = message::Receive<components::Records>(value)->batch->front();
  return outcome;
}

}  // namespace agent::ctl
