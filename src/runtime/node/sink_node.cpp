/*
 * Runs a sink component on a pool of workers that take values from the merged inputs. Inputs are
 * added first, Ready checks that there is one, Start launches the workers and Wait joins them.
 */
#include "runtime/node/sink_node.h"

#include "tools/log/failure_level.h"

namespace agent::runtime {

SinkNode::SinkNode(std::string name, std::size_t threads, std::unique_ptr<SinkComponent> component,
                   log::Logger logger, NodeOptions options)
    : name_(std::move(name)),
      threads_(threads),
      component_(std::move(component)),
      logger_(std::move(logger)),
      options_(options),
      metrics_(options.metrics, "sink", name_) {}

Status SinkNode::Ready() const {
  if (inputs_.empty()) return Err("no input channels configured");
  return {};
}

void SinkNode::Start() {
  logger_.Debug("start sink");
  // Built before the workers, which receive from its stream.
  input_.emplace(inputs_);
  workers_.emplace(
      threads_, input_->Stream(), [this](Payload value) { Process(std::move(value)); },
      [this] { logger_.Debug("stop sink"); });
}

void SinkNode::Wait() {
  if (workers_) workers_->Join();
}

void SinkNode::Process(Payload value) {
  metrics_.RecordBuffer(input_->Stream());
  // A value of an unsupported type is logged and dropped here, without reaching Sink or the
  // message counter.
  if (!component_->IsValidType(value)) {
    logger_.Error("sink failed",
                  {{"error", "unsupported message type"}, {"type", value.TypeName()}});
    return;
  }
  Status sunk;
  // An exception leaves `sunk` unassigned, so the caught failure is stored in it and both kinds of
  // failure share one log call.
  if (auto failure =
          CatchComponentFailure("sink", [&] { sunk = component_->Sink(std::move(value)); })) {
    sunk = Err(*failure);
  }
  if (!sunk) {
    logger_.Log(log::FailureLevel(component_->StopContext(), sunk.error()), "sink failed",
                {{"error", sunk.error()}});
  }
  metrics_.CountMessage();
  AfterMessage(options_);
}

}  // namespace agent::runtime
