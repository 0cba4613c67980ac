#pragma once

#include <memory>
#include <utility>

#include "base/error.h"
#include "message/message.h"
#include "runtime/payload.h"
#include "tools/log/logger.h"

namespace agent::message {

/// The text of the failure a batch gets when its sink let go of it without an answer.
inline constexpr std::string_view kLeftUnanswered = "batch left unanswered";

/// A batch in a sink's hands, and the sink's duty to answer its envelope exactly once.
///
/// Every sink works through this handle (take it with Accept): the generator that sent the
/// batch waits for the answer, and its cursor moves only then.
/// - Done() announces delivery, Fail(error) a failure. Both consume the handle: they are called
///   on an rvalue, `std::move(delivery).Done()`, so answering from a handle that is not being
///   given up does not compile. A second answer from the same (moved-from) handle is refused
///   with an error log and sends nothing.
/// - A handle destroyed without an answer (a forgotten path, an exception thrown by the sink)
///   answers a failure itself, "batch left unanswered", and logs that error with the sink's
///   logger, so no generator ever waits on a sink's mistake until shutdown; the batch comes back
///   through the failed-feeds resend like any other failure.
/// - Answering may block while the generator's answer queue is full: the download generator's
///   holds one answer and it takes exactly one per batch; the replay generators' outbox has room
///   for every batch they have out.
template <class Batch>
class Delivery {
 public:
  Delivery(std::shared_ptr<const Message> message, const Batch* batch, log::Logger sink_log)
      : message_(std::move(message)), batch_(batch), log_(std::move(sink_log)) {}
  Delivery(Delivery&& other) noexcept
      : message_(std::exchange(other.message_, nullptr)),
        batch_(std::exchange(other.batch_, nullptr)),
        log_(other.log_) {}
  Delivery& operator=(Delivery&& other) noexcept {
    if (this != &other) {
      LeaveUnanswered();
      message_ = std::exchange(other.message_, nullptr);
      batch_ = std::exchange(other.batch_, nullptr);
      log_ = other.log_;
    }
    return *this;
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() { LeaveUnanswered(); }

  /// The batch; valid while the handle is unanswered.
  const Batch& Items() const { return *batch_; }

  /// Announces delivery.
  void Done() && {
    if (auto message = Take()) message->Done();
  }
  /// Announces that the batch was not delivered, with the reason the generator records.
  void Fail(Error error) && {
    if (auto message = Take()) message->Fail(std::move(error));
  }

 private:
  std::shared_ptr<const Message> Take() {
    batch_ = nullptr;
    auto message = std::exchange(message_, nullptr);
    if (!message) log_.Error("batch answered twice", {{"error", "the answer was refused"}});
    return message;
  }

  void LeaveUnanswered() {
    if (!message_) return;
    log_.Error(kLeftUnanswered);
    std::exchange(message_, nullptr)->Fail(Error(std::string(kLeftUnanswered)));
  }

  std::shared_ptr<const Message> message_;
  const Batch* batch_ = nullptr;
  log::Logger log_;
};

/// Unpacks the envelope a sink received and hands over the duty to answer it. An envelope whose
/// batch is of another type is answered at once with the type assertion error, which is also
/// returned; a value that is no envelope has nobody to answer and only returns the error.
template <class Batch>
Result<Delivery<Batch>> Accept(const runtime::Payload& value, const log::Logger& sink_log) {
  auto received = Receive<Batch>(value);
  if (!received) {
    if (const auto envelope = value.Share<Message>()) envelope->Fail(received.error());
    return Err(received.error());
  }
  return Delivery<Batch>(std::move(received->message), received->batch, sink_log);
}

}  // namespace agent::message
