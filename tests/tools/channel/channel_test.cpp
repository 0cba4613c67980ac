/*
 * Checks the bounded queue between threads and the select that waits on several queues and a
 * context at once. The blocking cases run the call under test on a second thread through
 * std::async: a short wait that must time out shows the call is held, then an action on the main
 * thread releases it and a wait of up to kDeadline collects the result. The stress test instead
 * counts deliveries of numbered items across several producers and consumers.
 */
#include "tools/channel/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tools/channel/select.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when the behaviour under test is broken.
constexpr auto kDeadline = 10s;

TEST(Channel, KeepsOrderAndReportsSizeAndCapacity) {
  Channel<std::string> ch(3);
  EXPECT_EQ(ch.Capacity(), 3u);
  ASSERT_TRUE(ch.Send("a"));
  ASSERT_TRUE(ch.Send("b"));
  EXPECT_EQ(ch.Size(), 2u);
  EXPECT_EQ(ch.Receive(), "a");
  EXPECT_EQ(ch.Receive(), "b");
  EXPECT_EQ(ch.Size(), 0u);
}

// A requested capacity of 0 is raised to 1, so this Send returns with no receiver waiting;
// otherwise the single-threaded test would hang here.
TEST(Channel, ZeroCapacityStillHoldsOneItem) {
  Channel<int> ch(0);
  EXPECT_EQ(ch.Capacity(), 1u);
  ASSERT_TRUE(ch.Send(1));
  EXPECT_EQ(ch.Receive(), 1);
}

TEST(Channel, SendBlocksWhileFullUntilAReceiveMakesRoom) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  auto second = std::async(std::launch::async, [&] { return ch.Send(2); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout)
      << "a full queue must hold the sender";
  EXPECT_EQ(ch.Receive(), 1);
  ASSERT_EQ(second.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_EQ(ch.Receive(), 2);
}

TEST(Channel, CloseWakesBlockedSendersAndReceivers) {
  Channel<int> full(1);
  ASSERT_TRUE(full.Send(1));
  auto sender = std::async(std::launch::async, [&] { return full.Send(2); });
  Channel<int> empty(1);
  auto receiver = std::async(std::launch::async, [&] { return empty.Receive(); });

  // The two threads may not have blocked yet when the channels close. The expected results are the
  // same either way, so no sleep is needed.
  full.Close();
  empty.Close();
  ASSERT_EQ(sender.wait_for(kDeadline), std::future_status::ready);
  ASSERT_EQ(receiver.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(sender.get()) << "a send cut short by close reports the value as not sent";
  EXPECT_EQ(receiver.get(), std::nullopt);
}

TEST(Channel, ClosedChannelDrainsBeforeReportingTheEnd) {
  Channel<int> ch(2);
  ASSERT_TRUE(ch.Send(1));
  ASSERT_TRUE(ch.Send(2));
  ch.Close();
  ch.Close();  // idempotent
  // Closing refuses new items but keeps the queued ones: 1 and 2 still come out, and only then
  // does Receive return nothing.
  EXPECT_FALSE(ch.Send(3));
  EXPECT_EQ(ch.Receive(), 1);
  EXPECT_EQ(ch.Receive(), 2);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_TRUE(ch.TryReceive().closed);
}

TEST(Channel, ManyProducersAndConsumersLoseAndDuplicateNothing) {
  constexpr int kProducers = 4, kPerProducer = 2000;
  Channel<int> ch(8);
  // One counter per item. Producer p sends p * 2000 + i, so the values run without overlap from 0
  // to 3 * 2000 + 1999 = 7999 and serve directly as indexes.
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
  std::atomic<std::size_t> max_size = 0;
  std::vector<std::jthread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto v = ch.Receive()) {
        seen[static_cast<std::size_t>(*v)]++;
        std::size_t size = ch.Size(), prev = max_size.load();
        // Raises the shared maximum without a lock. A failed exchange reloads prev with the
        // current maximum, so the loop ends once that is at least size.
        while (size > prev && !max_size.compare_exchange_weak(prev, size)) {
        }
      }
    });
  }
  {
    // The end of this scope joins the producers. Closing before they finish would make their
    // remaining sends return false.
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.Send(p * kPerProducer + i));
      });
    }
  }
  ch.Close();
  // Joins the consumers, whose loops end when the closed channel is drained; only then are the
  // counters final.
  consumers.clear();
  for (auto& count : seen) EXPECT_EQ(count.load(), 1);
  EXPECT_LE(max_size.load(), ch.Capacity());
}

TEST(SelectReceive, TakesFromWhicheverChannelHasAnItem) {
  Channel<int> a(1), b(1);
  auto [ctx, cancel] = WithCancel(Context());
  auto selected = std::async(std::launch::async, [&] { return SelectReceive(ctx, {&a, &b}); });
  EXPECT_EQ(selected.wait_for(20ms), std::future_status::timeout);
  ASSERT_TRUE(b.Send(7));
  ASSERT_EQ(selected.wait_for(kDeadline), std::future_status::ready);
  auto result = selected.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->index, 1u);
  EXPECT_EQ(result->value, 7);
}

TEST(SelectReceive, ReportsAClosedChannelAsReadyWithoutValue) {
  Channel<int> a(1), b(1);
  b.Close();
  // Channel a is open and empty, so b's end must be what makes the call return. It counts as a
  // result with an index, not as an error.
  auto result = SelectReceive(Context(), {&a, &b});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->index, 1u);
  EXPECT_EQ(result->value, std::nullopt);
}

TEST(SelectReceive, EndsWithTheContextErrorWhenNothingArrives) {
  Channel<int> a(1);
  {
    auto [ctx, cancel] = WithCancel(Context());
    auto selected = std::async(std::launch::async, [&] { return SelectReceive(ctx, {&a}); });
    // The cancel may come before or during the select; both must end in ErrCanceled.
    cancel();
    ASSERT_EQ(selected.wait_for(kDeadline), std::future_status::ready);
    auto result = selected.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().Is(ErrCanceled()));
  }
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  auto result = SelectReceive(ctx, {&a});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Is(ErrDeadlineExceeded()));
}

TEST(SelectReceive, PrefersAQueuedItemOverAnEndedContext) {
  Channel<int> a(1);
  ASSERT_TRUE(a.Send(3));
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  auto result = SelectReceive(ctx, {&a});
  ASSERT_TRUE(result.has_value()) << "an answer that already arrived must not be lost";
  EXPECT_EQ(result->value, 3);
}

}  // namespace
}  // namespace agent
