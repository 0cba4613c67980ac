#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "support/process.h"
#include "tools/log/logger.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellingAParentEndsItsChildrenButNotTheOtherWay) {
  auto [parent, cancel_parent] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(parent);
  auto [sibling, cancel_sibling] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());
  cancel_parent();
  EXPECT_TRUE(sibling.Done());
  EXPECT_TRUE(sibling.Err()->Is(ErrCanceled()));
}

TEST(Context, DeadlineEndsTheContextAndWakesCallbacks) {
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  std::atomic<bool> called = false;
  auto sub = ctx.OnDone([&] { called = true; });
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_TRUE(ctx.Err()->Is(ErrDeadlineExceeded()));
  // The timer thread may deliver the callback just after Done() becomes visible.
  for (int i = 0; i < 500 && !called; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(called);
}

TEST(Context, TheTimerFiresEveryLiveDeadlineAmongManyEndedContexts) {
  // The entries of contexts that ended early are swept out as more are scheduled; a live one
  // must survive that, and one scheduled later but due sooner must still wake the timer.
  auto [late, cancel_late] = WithTimeout(Context(), 2s);
  std::atomic<bool> late_fired = false;
  auto late_sub = late.OnDone([&] { late_fired = true; });
  for (int i = 0; i < 5000; ++i) {
    auto [ended, cancel] = WithTimeout(Context(), 1h);
    cancel();
  }
  auto [early, cancel_early] = WithTimeout(Context(), 20ms);
  std::atomic<bool> early_fired = false;
  auto early_sub = early.OnDone([&] { early_fired = true; });

  ASSERT_TRUE(testing::WaitFor([&] { return early_fired.load(); }));
  EXPECT_TRUE(early.Err()->Is(ErrDeadlineExceeded()));
  EXPECT_FALSE(late_fired);
  ASSERT_TRUE(testing::WaitFor([&] { return late_fired.load(); }));
  EXPECT_TRUE(late.Err()->Is(ErrDeadlineExceeded()));
}

TEST(Context, ChildInheritsTheEarlierDeadlineOfItsParent) {
  auto [parent, cancel_parent] = WithTimeout(Context(), 10ms);
  auto [child, cancel_child] = WithTimeout(parent, 1h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(child.WaitFor(5s));
}

TEST(Context, ReleasedSubscriptionNeverRuns) {
  auto [ctx, cancel] = WithCancel(Context());
  bool called = false;
  {
    auto sub = ctx.OnDone([&] { called = true; });
  }
  cancel();
  EXPECT_FALSE(called);
  bool late = false;
  auto sub = ctx.OnDone([&] { late = true; });
  EXPECT_TRUE(late) << "a callback registered after the end runs at once";
}

// The cancelling thread holds the last reference to a child while the child's cancellation runs
// (its owner dropped it meanwhile); the child goes when that callback ends, and with it the
// child's registration on its parent. That must not wait for anything the cancellation holds.
TEST(Context, ACancellationMayDropTheLastReferenceToAChildItIsCancelling) {
  auto [parent, cancel_parent] = WithCancel(Context());
  std::optional<Context> child = WithCancel(parent).first;
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, go_on = false;
  auto sub = child->OnDone([&] {
    std::unique_lock lock(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go_on; });
  });

  std::atomic<bool> cancelled = false;
  std::jthread canceller([&, cancel = cancel_parent] {
    cancel();
    cancelled = true;
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return inside; });
  }
  child.reset();
  {
    std::lock_guard lock(mu);
    go_on = true;
  }
  cv.notify_all();
  if (!testing::WaitFor([&] { return cancelled.load(); }, 10s)) {
    std::fprintf(stderr, "the cancellation deadlocked on the child it released\n");
    std::abort();  // the stuck thread cannot be joined
  }
}

TEST(Context, ReleasingASubscriptionWaitsForItsCallbackRunningElsewhere) {
  auto [ctx, cancel] = WithCancel(Context());
  std::atomic<bool> started = false, finished = false;
  std::optional<Context::Subscription> sub = ctx.OnDone([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  std::jthread canceller([&, c = cancel] { c(); });
  ASSERT_TRUE(testing::WaitFor([&] { return started.load(); }, 10s));
  sub.reset();
  EXPECT_TRUE(finished) << "released while its callback still ran on another thread";
}

TEST(Context, ValuesAreFoundThroughDerivedContexts) {
  auto [base, cancel] = WithCancel(Context());
  auto with_logger = log::WithLogger(base, log::Logger());
  auto [child, cancel_child] = WithCancel(with_logger);
  EXPECT_NE(child.Value<log::Logger>(), nullptr);
  EXPECT_EQ(base.Value<log::Logger>(), nullptr);
  cancel();
  EXPECT_TRUE(with_logger.Done()) << "a value-only child shares its parent's cancellation";
}

}  // namespace
}  // namespace agent
