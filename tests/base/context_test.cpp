#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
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
