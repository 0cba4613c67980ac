/*
 * Watches the contexts handed out by StopGrace in real time while a stop with a distant, a near or
 * no deadline begins. Work and Stopping are both open before Begin; Begin ends Stopping at once
 * and sets when Work ends. StoppedBy is then checked to need both a cancellation error and an
 * ended context.
 */
#include "base/stop_grace.h"

#include <gtest/gtest.h>

#include "support/process.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Outgoing work is not cut off when the stop begins: it has until the stop's own end less the
// reserve, and then ends, with everything derived from it.
TEST(StopGrace, WorkEndsTheReserveBeforeTheStopMustBeOver) {
  StopGrace grace(3s);
  auto [request, cancel_request] = WithCancel(grace.Work());
  EXPECT_FALSE(grace.Work().WaitFor(50ms)) << "no stop, no end";

  const auto begun = Clock::now();
  EXPECT_FALSE(grace.Stopping().Done());
  auto [stop, cancel_stop] = WithTimeout(Context(), 4s);
  grace.Begin(stop);
  EXPECT_TRUE(grace.Stopping().Done()) << "nothing new should start";
  EXPECT_FALSE(request.Done()) << "the grace has begun, the work goes on";
  ASSERT_TRUE(testing::WaitFor([&] { return request.Done(); }, std::chrono::seconds(10)));
  const auto ended_after = Clock::now() - begun;
  // The stop has 4 s and the reserve is 3 s, so the work ends about 1 s after Begin; the bounds
  // leave room for timer and scheduling delays.
  EXPECT_GE(ended_after, 900ms);
  EXPECT_LT(ended_after, 2500ms);
  EXPECT_TRUE(request.Err()->Is(ErrCanceled()));
  EXPECT_FALSE(stop.Done()) << "the stop itself keeps its reserve";
}

TEST(StopGrace, AStopWithLessThanTheReserveLeftEndsTheWorkAtOnce) {
  StopGrace grace(3s);
  // 1 s left less a reserve of 3 s is already in the past, so no grace remains.
  auto [stop, cancel_stop] = WithTimeout(Context(), 1s);
  grace.Begin(stop);
  EXPECT_TRUE(grace.Work().Done());
  EXPECT_TRUE(grace.Stopping().Done());
  // Later stops change nothing: the first one counts.
  auto [later, cancel_later] = WithTimeout(Context(), 1h);
  grace.Begin(later);
  EXPECT_TRUE(grace.Work().Done());
}

TEST(StopGrace, AStopWithoutADeadlineEndsTheWorkWhenItEnds) {
  StopGrace grace(3s);
  auto [stop, cancel_stop] = WithCancel(Context());
  grace.Begin(stop);
  // Without a deadline there is no end to subtract the reserve from, so the work lives until
  // cancel_stop runs.
  EXPECT_FALSE(grace.Work().WaitFor(50ms));
  cancel_stop();
  EXPECT_TRUE(grace.Work().WaitFor(5s));
}

TEST(StoppedBy, OnlyTheEndOfTheContextItselfIsAStop) {
  auto [ctx, cancel] = WithCancel(Context());
  const Error cut = Error::Wrap("POST \"http://nad/api\"", ErrCanceled());
  EXPECT_FALSE(StoppedBy(cut, ctx)) << "the context is live: something else cancelled it";
  cancel();
  EXPECT_TRUE(StoppedBy(cut, ctx));
  EXPECT_FALSE(StoppedBy(Error::Wrap("save", ErrDeadlineExceeded()), ctx))
      << "a time limit overrun is a failure";
  EXPECT_FALSE(StoppedBy(Error("503 Service Unavailable"), ctx));
  EXPECT_FALSE(StoppedBy(Error("context canceled"), ctx)) << "the same text is not the error";
}

}  // namespace
}  // namespace agent
