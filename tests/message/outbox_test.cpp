/*
 * Checks how an Outbox matches answers to batches when several are out at once. Post sends a batch
 * and returns a ticket; a sink answers through a Delivery; Next returns one answer with its
 * ticket, and Pending counts the batches still out. The tests act as generator and sinks on one
 * thread, so the queue needs room for the batches posted before the first is taken.
 */
#include "message/outbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "message/delivery.h"

namespace agent::message {
namespace {

using runtime::Payload;

/// The batch an envelope carries, as the sink at the end of a path takes it: re-wrapped once, as
/// every pipeline hop does, which gives it a new identifier.
Delivery<json::List> TakeAfterAHop(Queue& out) {
  const Payload sent = *out.Receive();
  const Payload hopped = sent.AsAcknowledgeable()->UpdateData(sent.AsAcknowledgeable()->Data());
  return *Accept<json::List>(hopped, log::Logger());
}

Payload Batch(int n) { return Payload::Make(json::List{json::Value(n)}); }

TEST(OutboxTest, AnswersReachTheirOwnBatchWhateverTheirOrderAndTheHopsOnTheWay) {
  Outbox outbox;
  Queue out(8);
  std::vector<std::uint64_t> tickets;
  for (int n = 0; n < 3; ++n) tickets.push_back(*outbox.Post(Batch(n), out));
  std::vector<Delivery<json::List>> taken;
  for (int n = 0; n < 3; ++n) taken.push_back(TakeAfterAHop(out));
  EXPECT_EQ(outbox.Pending(), 3u);

  std::move(taken[2]).Done();
  std::move(taken[0]).Fail(Error("503 unavailable"));
  std::move(taken[1]).Done();

  std::vector<std::pair<std::uint64_t, std::string>> answers;
  for (int n = 0; n < 3; ++n) {
    auto answer = outbox.Next(Context());
    ASSERT_TRUE(answer) << answer.error().message();
    answers.emplace_back(answer->ticket, answer->failure ? answer->failure->message() : "done");
  }
  EXPECT_EQ(outbox.Pending(), 0u);
  // Sorting by ticket takes arrival order out of the comparison; the expected list then relies on
  // tickets rising in posting order.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers,
            (std::vector<std::pair<std::uint64_t, std::string>>{
                {tickets[0], "503 unavailable"}, {tickets[1], "done"}, {tickets[2], "done"}}));
}

TEST(OutboxTest, ASecondAnswerFromAnotherPathIsDroppedAndNeverBlocksItsSink) {
  Outbox outbox;
  Queue out(8);
  const std::uint64_t ticket = *outbox.Post(Batch(1), out);
  const Payload sent = *out.Receive();
  // A generator feeding two paths: each path's sink answers the same batch.
  const auto* envelope = sent.AsAcknowledgeable();
  auto one = *Accept<json::List>(envelope->UpdateData(envelope->Data()), log::Logger());
  // Both copies keep the answer queues of the one posted envelope, so two sinks can answer for the
  // same ticket.
  auto other = *Accept<json::List>(envelope->UpdateData(envelope->Data()), log::Logger());
  std::move(one).Fail(Error("refused"));

  auto answer = outbox.Next(Context());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ticket, ticket);
  ASSERT_TRUE(answer->failure);
  EXPECT_EQ(answer->failure->message(), "refused");
  // The later answer finds room and is never read.
  std::move(other).Done();
  EXPECT_EQ(outbox.Pending(), 0u);
  // The context has no deadline, so with nothing pending Next must fail at once rather than wait.
  EXPECT_FALSE(outbox.Next(Context())) << "nothing is out";
}

TEST(OutboxTest, WaitingEndsWithTheContextAndAClosedOutputRefusesThePost) {
  Outbox outbox;
  Queue out(1);
  ASSERT_TRUE(outbox.Post(Batch(1), out));
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled before Next is called, so the call returns without an answer although a batch is
  // pending.
  cancel();
  EXPECT_FALSE(outbox.Next(ctx));
  EXPECT_EQ(outbox.Pending(), 1u) << "the batch is still out";

  out.Close();
  const auto refused = outbox.Post(Batch(2), out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "send message: output queue closed");
  // The refused batch is not counted; the 1 is still the first batch.
  EXPECT_EQ(outbox.Pending(), 1u);
}

}  // namespace
}  // namespace agent::message
