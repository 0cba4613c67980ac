/*
 * Runs a worker's job on a replaced clock, or on the real one in the last test, and checks when
 * runs start, what ends the loop and what is logged. The worker asks its time source for the time
 * and for the wait between runs; a wait that returns false ends Run with the cancellation error,
 * and a job's own error ends it at once. Run blocks its caller, so the job or the time source
 * cancels the context from inside, unless the test has cancelled it beforehand or runs the worker
 * on another thread.
 */
#include "tools/worker/worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tools/log/logger.h"

namespace agent::worker {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

/// Virtual time: waiting jumps straight to the deadline unless the context has ended, and a
/// job "takes time" by advancing the clock.
class VirtualTime final : public TimeSource {
 public:
  Clock::time_point Now() const override { return now_; }
  bool WaitUntil(const Context& ctx, Clock::time_point at) override {
    // Checked before the clock moves, so a cancelled wait takes no virtual time.
    if (ctx.Done()) return false;
    // A deadline already past must not turn the clock back: after a first run of 90s the deadline
    // of 60s leaves it at 90s.
    if (at > now_) now_ = at;
    return true;
  }
  void Advance(Clock::duration d) { now_ += d; }
  // Counted from the zero time point, where now_ starts.
  seconds Elapsed() const {
    return std::chrono::duration_cast<seconds>(now_ - Clock::time_point());
  }

 private:
  Clock::time_point now_;
};

class RecordingWriter : public log::Writer {
 public:
  void Write(const log::Entry& entry) override {
    std::lock_guard lock(mu_);
    messages_.emplace_back(entry.message);
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> messages_;
};

TEST(Worker, FirstGapCountsFromTheStartOfTheFirstRunLaterGapsFromTheEndOfEachRun) {
  struct Case {
    const char* name;
    std::vector<seconds> run_lengths;  // the last run cancels the context
    std::vector<seconds> want_starts;
  };
  // In the first case the second run is due at 0 + 60 and ends at 70, so the third starts at 130.
  // In the second case the run ends at 90, past the deadline of 60, and the next follows at once;
  // that one ends at 100, so the last starts at 160.
  const std::vector<Case> cases = {
      {"runs shorter than the interval", {10s, 10s, 10s, 10s}, {0s, 60s, 130s, 200s}},
      {"a first run longer than the interval", {90s, 10s, 10s}, {0s, 90s, 160s}},
      {"a later run longer than the interval", {10s, 90s, 10s}, {0s, 60s, 210s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualTime time;
    auto [ctx, cancel] = WithCancel(Context());
    std::vector<seconds> starts;
    Worker worker(
        60s,
        [&, cancel = cancel](const Context&) -> Status {
          starts.push_back(time.Elapsed());
          // The start is already recorded, so size() - 1 is the index of the current run.
          time.Advance(c.run_lengths[starts.size() - 1]);
          // Cancels during the last run; a further run would read past the end of run_lengths.
          if (starts.size() == c.run_lengths.size()) cancel();
          return {};
        },
        time);
    auto status = worker.Run(ctx);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(ErrCanceled()));
    EXPECT_EQ(starts, c.want_starts);
  }
}

// A configured "200000 d" reaches the worker as the largest span there is; added to the clock it
// must wait until the clock's end, not overflow into the past and run the job back to back.
TEST(Worker, AnIntervalPastTheClocksEndWaitsUntilTheEndInsteadOfWrappingAround) {
  /// Records the times waited for; the first wait ends the context.
  class Waits final : public TimeSource {
   public:
    explicit Waits(CancelFunc cancel) : cancel_(std::move(cancel)) {}
    // A real reading instead of zero, so that adding the largest interval would go beyond the
    // clock's range.
    Clock::time_point Now() const override { return Clock::now(); }
    bool WaitUntil(const Context&, Clock::time_point at) override {
      waited.push_back(at);
      cancel_();
      return false;
    }
    std::vector<Clock::time_point> waited;

   private:
    CancelFunc cancel_;
  };
  auto [ctx, cancel] = WithCancel(Context());
  Waits time(cancel);
  Worker worker(
      std::chrono::nanoseconds::max(), [](const Context&) -> Status { return {}; }, time);
  (void)worker.Run(ctx);
  ASSERT_EQ(time.waited.size(), 1u);
  EXPECT_EQ(time.waited[0], Clock::time_point::max());
}

TEST(Worker, AnAlreadyCancelledContextStillGetsTheFirstRun) {
  auto sink = std::make_shared<RecordingWriter>();
  auto [base, cancel] = WithCancel(Context());
  // Cancelled before Run is called: the job still runs once, and the wait after it ends the
  // worker.
  cancel();
  auto ctx = log::WithLogger(base, log::Logger(sink, log::Level::Info));
  VirtualTime time;
  int runs = 0;
  Worker worker(
      60s,
      [&](const Context&) -> Status {
        ++runs;
        return {};
      },
      time);
  auto status = worker.Run(ctx);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(ErrCanceled()));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(sink->Messages(), (std::vector<std::string>{"start", "stop"}));
}

TEST(Worker, AFailedRunEndsTheWorkerWithItsErrorAndWithoutStop) {
  auto sink = std::make_shared<RecordingWriter>();
  auto ctx = log::WithLogger(Context(), log::Logger(sink, log::Level::Info));
  const Error boom("boom");
  // Fails once on the very first run and once after two good ones. Both workers log to the same
  // sink, hence the two "start" messages at the end.
  for (int failing_run : {1, 3}) {
    SCOPED_TRACE(failing_run);
    VirtualTime time;
    int runs = 0;
    Worker worker(
        1s,
        [&](const Context&) -> Status {
          if (++runs == failing_run) return Err(boom);
          return {};
        },
        time);
    auto status = worker.Run(ctx);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().Is(boom));
    EXPECT_EQ(runs, failing_run);
  }
  EXPECT_EQ(sink->Messages(), (std::vector<std::string>{"start", "start"}));
}

TEST(Worker, CancellationEndsARealWaitPromptly) {
  auto [ctx, cancel] = WithCancel(Context());
  // set_value throws when called twice, so the job may run only once here; the interval of an hour
  // sees to that.
  std::promise<void> first_run;
  Worker worker(1h, [&](const Context&) -> Status {
    first_run.set_value();
    return {};
  });
  auto result = std::async(std::launch::async, [&, c = ctx] { return worker.Run(c); });
  // Without this the cancellation could come before the first run and would not test a wait that
  // follows it.
  first_run.get_future().wait();
  cancel();
  // The limit decides the test, but on failure the future's destructor still blocks until Run
  // returns.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the hour-long wait was not cut";
  auto status = result.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(ErrCanceled()));
}

}  // namespace
}  // namespace agent::worker
