#include "message/outbox.h"

#include "tools/channel/select.h"
#include "tools/log/logger.h"

namespace agent::message {

Result<std::string> Outbox::Post(runtime::Value batch, Queue& out) {
  Message envelope(std::move(batch), success_, errors_);
  std::string id = envelope.ID();
  if (!out.Send(runtime::Value::Make(std::move(envelope)))) {
    return Err("send message: output queue closed");
  }
  pending_.insert(id);
  return id;
}

Result<Answer> Outbox::Next(const Context& ctx) {
  for (;;) {
    auto answer = SelectReceive(ctx, {success_.get(), errors_.get()});
    if (!answer) {
      log::FromContext(ctx).Info("context done");
      return Err(answer.error());
    }
    // The outbox owns both queues and never closes them.
    if (!answer->value) return Err("answer queue closed");
    const runtime::Value& value = *answer->value;
    const auto* envelope = value.AsAcknowledgeable();
    if (envelope == nullptr || pending_.erase(envelope->ID()) == 0) continue;
    constexpr std::size_t kErrorQueue = 1;
    Status verdict = answer->index == kErrorQueue ? FailureOf(value) : Status{};
    return Answer{envelope->ID(), std::move(verdict)};
  }
}

}  // namespace agent::message
