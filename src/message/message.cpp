/*
 * Wraps a batch in an envelope with two answer queues and runs the send-and-wait exchange over
 * them. Send posts an envelope and blocks on both queues; Done or Fail on that envelope puts an
 * answer on one of them, and FailureOf turns a failure answer back into an error.
 */
#include "message/message.h"

#include "domain/uuid.h"
#include "tools/channel/select.h"
#include "tools/log/logger.h"

namespace agent::message {

Message::Message(runtime::Payload data, QueuePtr success, QueuePtr error)
    : Message(domain::UUID::NewRandom().String(), std::move(data), std::move(success),
              std::move(error)) {}

Message::Message(std::string id, runtime::Payload data, QueuePtr success, QueuePtr error)
    : id_(std::move(id)),
      data_(std::move(data)),
      success_(std::move(success)),
      error_(std::move(error)) {}

runtime::Payload Message::New(runtime::Payload data, QueuePtr success, QueuePtr error) {
  return runtime::Payload::Make(Message(std::move(data), std::move(success), std::move(error)));
}

// The new envelope has a fresh ID but the same queues, so its answer still reaches the original
// sender.
runtime::Payload Message::UpdateData(runtime::Payload data) const {
  return New(std::move(data), success_, error_);
}

// An answer keeps the ID but has null queues, so Done and Fail must not be called on it.
runtime::Payload Message::Answer(runtime::Payload data) const {
  return runtime::Payload::Make(Message(id_, std::move(data), nullptr, nullptr));
}

void Message::Done() const { success_->Send(Answer(runtime::Payload())); }

void Message::Fail(std::optional<::agent::Error> error) const {
  error_->Send(Answer(error ? runtime::Payload::FromError(*error) : runtime::Payload()));
}

Message Message::DeepCopy() const { return Message(id_, data_.Clone(), success_, error_); }

::agent::Error FailureOf(const runtime::Payload& answer) {
  // Takes an envelope or a bare payload. An answer without an error in it, such as one from
  // Fail(nullopt), becomes a type assertion error.
  const auto* envelope = answer.AsAcknowledgeable();
  const runtime::Payload& data = envelope ? envelope->Data() : answer;
  if (const auto* err = data.AsError()) return *err;
  return domain::ErrTypeAssert(domain::kNilTypeName, data.TypeName());
}

Status Send(const Context& ctx, runtime::Payload batch, Queue& out, const QueuePtr& success,
            const QueuePtr& error) {
  auto logger = log::FromContext(ctx);
  if (!out.Send(Message::New(std::move(batch), success, error))) {
    return Err("send message: output queue closed");
  }

  // If the context ends first, the envelope is still out and a late answer can land on these
  // queues.
  auto answer = SelectReceive(ctx, {success.get(), error.get()});
  if (!answer) {
    logger.Info("context done");
    return Err(answer.error());
  }
  constexpr std::size_t kErrorQueue = 1;
  // A closed queue ends the wait without a verdict, which counts as delivered.
  if (answer->index != kErrorQueue || !answer->value) return {};
  return Err(FailureOf(*answer->value));
}

}  // namespace agent::message
