#include "runtime/node/transform_node.h"

namespace agent::runtime {

TransformNode::TransformNode(std::string name, std::size_t threads, std::size_t output_buffer_size,
                             std::unique_ptr<TransformComponent> component, log::Logger logger,
                             NodeOptions options)
    : name_(std::move(name)),
      threads_(threads),
      output_buffer_size_(output_buffer_size),
      component_(std::move(component)),
      logger_(std::move(logger)),
      options_(options),
      metrics_(options.metrics, "transform", name_) {}

Status TransformNode::Ready() const {
  if (inputs_.empty()) return Err(Errorf("no input channels configured for '{}'", name_));
  if (outputs_.empty()) return Err(Errorf("no output channels configured for '{}'", name_));
  return {};
}

void TransformNode::Start() {
  logger_.Debug("starting transform");
  input_.emplace(inputs_);
  workers_.emplace(
      threads_, input_->Stream(), [this](Payload value) { Process(std::move(value)); },
      [this] { CloseOutputs(); });
}

void TransformNode::Wait() {
  if (workers_) workers_->Join();
}

void TransformNode::Process(Payload value) {
  metrics_.RecordBuffer(input_->Stream());
  Payload result;
  if (auto failure = CatchComponentFailure(
          "transform", [&] { result = component_->Transform(std::move(value)); })) {
    result = Payload::FromError(*failure);
  }
  if (const auto* err = result.AsError()) {
    logger_.Debug("received error", {{"error", *err}});
    metrics_.CountFailure();
    return;
  }
  const auto* envelope = result.AsAcknowledgeable();
  const Payload& payload = envelope ? envelope->Data() : result;
  if (payload.IsNil()) {
    logger_.Debug("skip nil message transform", {{"error", "received nil message"}});
    return;
  }
  // Several outputs each get a deep copy. A single output gets the payload itself: this node no
  // longer uses it, and Payload copies on first write should anyone upstream still hold it, so the
  // copy would only cost time without isolating anything.
  const bool copy = outputs_.size() > 1;
  for (const auto& output : outputs_) {
    Payload forwarded = copy ? payload.Clone() : payload;
    output->Send(envelope ? envelope->UpdateData(std::move(forwarded)) : std::move(forwarded));
  }
  metrics_.CountMessage();
  AfterMessage(options_);
}

void TransformNode::CloseOutputs() {
  for (const auto& output : outputs_) output->Close();
  logger_.Debug("stop transform");
}

}  // namespace agent::runtime
