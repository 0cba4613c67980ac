/*
 * Keeps several batches in flight by giving each its own pair of answer queues. Post files the
 * pair under a rising ticket; Next waits on the pairs of all pending batches at once and drops the
 * pair that answered.
 */
#include "message/outbox.h"

#include <memory>

#include "tools/channel/select.h"
#include "tools/log/logger.h"

namespace agent::message {

Result<std::uint64_t> Outbox::Post(runtime::Payload batch, Queue& out) {
  Posted posted{++last_ticket_, std::make_shared<Queue>(kAnswerRoom),
                std::make_shared<Queue>(kAnswerRoom)};
  if (!out.Send(Message::New(std::move(batch), posted.success, posted.errors))) {
    return Err("send message: output queue closed");
  }
  // Only a batch that was really sent becomes pending; a closed output uses up a ticket number and
  // leaves nothing to wait for.
  pending_.push_back(std::move(posted));
  return pending_.back().ticket;
}

Result<Answer> Outbox::Next(const Context& ctx) {
  if (pending_.empty()) return Err("no batch is out");
  // Success and error queues of every pending batch, in that order.
  std::vector<Queue*> queues;
  queues.reserve(2 * pending_.size());
  for (const auto& posted : pending_) {
    queues.push_back(posted.success.get());
    queues.push_back(posted.errors.get());
  }
  auto answer = SelectReceive(ctx, queues);
  if (!answer) {
    log::FromContext(ctx).Info("context done");
    return Err(answer.error());
  }
  // Two queues per batch: index 5 is batch 5 / 2 = 2, the third pending, and 5 % 2 = 1, its error
  // queue.
  const auto taken = pending_.begin() + static_cast<std::ptrdiff_t>(answer->index / 2);
  const bool on_errors = answer->index % 2 == 1;
  Answer result{taken->ticket, std::nullopt};
  // The outbox never closes its queues, so the select always brings a value.
  if (on_errors && answer->value) result.failure = FailureOf(*answer->value);
  pending_.erase(taken);
  return result;
}

}  // namespace agent::message
