/*
 * Runs one generator component on its own thread and passes what it produces to the node's
 * outputs. Outputs must be added before Start, which sizes the collecting queue from their number
 * and launches both threads. Shutdown travels the same way as the data: the component returns, the
 * collecting queue is closed, Forward drains what is left and then closes each output.
 */
#include "runtime/node/generator_node.h"

namespace agent::runtime {

GeneratorNode::GeneratorNode(std::string name, std::size_t output_buffer_size,
                             std::unique_ptr<GeneratorComponent> component, log::Logger logger,
                             NodeOptions options)
    : name_(std::move(name)),
      output_buffer_size_(output_buffer_size),
      component_(std::move(component)),
      logger_(std::move(logger)),
      options_(options),
      metrics_(options.metrics, "input", name_) {}

Status GeneratorNode::Ready() const {
  if (outputs_.empty()) return Err("no output channels configured");
  return {};
}

void GeneratorNode::Start(const Context& ctx) {
  // Must exist before either thread starts, as both use it; 3 outputs with a buffer of 10 give a
  // capacity of 30.
  collecting_ = std::make_shared<Queue>(outputs_.size() * output_buffer_size_);
  forward_ = std::jthread([this] { Forward(); });
  generate_ = std::jthread([this, ctx] { Generate(ctx); });
}

void GeneratorNode::Wait() {
  // The joinable checks let Wait run more than once, as the destructor calls it again, or without
  // a Start.
  if (generate_.joinable()) generate_.join();
  if (forward_.joinable()) forward_.join();
}

void GeneratorNode::Generate(const Context& ctx) {
  if (auto failure =
          CatchComponentFailure("generate", [&] { component_->Generate(ctx, *collecting_); })) {
    logger_.Error("generate failed", {{"error", *failure}});
  }
  // Also runs after a failure caught above; without it Forward would go on waiting for values and
  // Wait would not return.
  collecting_->Close();
}

std::optional<std::string> GeneratorNode::Unforwardable(const Payload& value) const {
  if (value.IsNil()) return "received nil message";
  // An envelope is judged by the payload inside it, so a wrapped error is held back like a bare
  // one.
  const auto* envelope = value.AsAcknowledgeable();
  const Error* err = envelope ? envelope->Data().AsError() : value.AsError();
  if (err != nullptr) return "received error: " + err->message();
  return std::nullopt;
}

void GeneratorNode::Forward() {
  while (auto value = collecting_->Receive()) {
    metrics_.RecordBuffer(*collecting_);
    if (auto reason = Unforwardable(*value)) {
      logger_.Debug("prepare message failed", {{"error", *reason}});
      metrics_.CountFailure();
      continue;
    }
    // Several outputs each get a deep copy; a single output gets the value itself.
    const bool copy = outputs_.size() > 1;
    const auto* envelope = value->AsAcknowledgeable();
    for (const auto& output : outputs_) {
      if (envelope) {
        output->Send(envelope->UpdateData(copy ? envelope->Data().Clone() : envelope->Data()));
      } else {
        output->Send(copy ? value->Clone() : *value);
      }
    }
    metrics_.CountMessage();
    AfterMessage(options_);
  }
  logger_.Debug("input channel closed");
  for (const auto& output : outputs_) output->Close();
}

}  // namespace agent::runtime
