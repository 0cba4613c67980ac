#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "domain/errors.h"
#include "runtime/acknowledgeable.h"
#include "runtime/payload.h"
#include "runtime/type_name.h"

namespace agent::message {

using runtime::Queue;
using QueuePtr = std::shared_ptr<Queue>;

/// The envelope of one batch: an ID, the batch, and the two queues of the generator that sent
/// it, on which the sink at the end of the path answers exactly once with Done or Fail.
class Message final : public runtime::Acknowledgeable {
 public:
  /// An envelope with a fresh ID.
  Message(runtime::Payload data, QueuePtr success, QueuePtr error);

  /// An envelope with a fresh ID, wrapped as a value for the pipeline queues.
  static runtime::Payload New(runtime::Payload data, QueuePtr success, QueuePtr error);

  const std::string& ID() const override { return id_; }
  const runtime::Payload& Data() const override { return data_; }
  const QueuePtr& Success() const override { return success_; }
  const QueuePtr& Error() const override { return error_; }
  runtime::Payload UpdateData(runtime::Payload data) const override;
  runtime::Payload Answer(runtime::Payload data) const override;

  /// Announces delivery: an envelope with absent data on the success queue. Blocks while the
  /// queue is full.
  void Done() const;
  /// Announces failure: an envelope with `error` (absent when nullopt) as data on the error
  /// queue. Blocks while the queue is full.
  void Fail(std::optional<::agent::Error> error) const;

  /// The same ID and queues with a deep copy of the batch.
  Message DeepCopy() const;

 private:
  Message(std::string id, runtime::Payload data, QueuePtr success, QueuePtr error);

  std::string id_;
  runtime::Payload data_;
  QueuePtr success_;
  QueuePtr error_;
};

/// The failure an answer on a generator's error queue carries: the sink's error, or a type
/// assertion error for anything else.
::agent::Error FailureOf(const runtime::Payload& answer);

/// Sends `batch` in a new envelope on `out` (blocking while `out` is full, regardless of `ctx`),
/// then waits for the answer on `success` or `error`, or for the end of `ctx`.
///
/// Returns nothing on success, the sink's error on failure, a type assertion error when the
/// error queue carries something other than an error, and the context's error (after logging
/// "context done") when the context ends first.
Status Send(const Context& ctx, runtime::Payload batch, Queue& out, const QueuePtr& success,
            const QueuePtr& error);

/// An unpacked envelope: `batch` points into the payload that `message` keeps alive.
template <class Batch>
struct Received {
  std::shared_ptr<const Message> message;
  const Batch* batch = nullptr;
};

/// Unpacks a value that should be an envelope carrying a `Batch`.
template <class Batch>
Result<Received<Batch>> Receive(const runtime::Payload& value) {
  auto message = value.Share<Message>();
  if (!message) return Err(domain::ErrTypeAssert(runtime::TypeName<Message>(), value.TypeName()));
  const Batch* batch = message->Data().template Get<Batch>();
  if (batch == nullptr) {
    return Err(domain::ErrTypeAssert(runtime::TypeName<Batch>(), message->Data().TypeName()));
  }
  return Received<Batch>{std::move(message), batch};
}

}  // namespace agent::message
