/*
 * Runs traces and their events against a log writer that keeps its lines in memory, then compares
 * the field keys of those lines with the operations that ran. A context carries the logger and,
 * after Set, the trace as well; the sample functions open their events from that context. A trace
 * and its events become one line when the trace is done or reset, so a test finishes its traces
 * before it reads what was captured.
 */
#include "tools/tracer/tracer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace agent::sample {

// Stand-ins for an API client and a repository: each records its own operation on the trace
// found in its context, as the real ones do.
void GetLists(const Context& ctx) { tracer::ScopedEvent event(ctx); }
// The event gets no name here, yet the tests expect the key "sample.AddValues": innermost
// namespace and function name are part of the expected output, so renaming either breaks the key
// lists.
void AddValues(const Context& ctx) { tracer::ScopedEvent event(ctx); }
void RemoveValues(const Context& ctx, bool any) {
  if (!any) return;  // nothing to remove sends no request
  // Opened after the early return, so a call without removals leaves no key on the trace.
  tracer::ScopedEvent event(ctx);
}
void LoadCursor(const Context& ctx) { tracer::ScopedEvent event(ctx); }

/// A sink call: a trace of its own, handed down to its service calls.
void Sink(const Context& ctx, bool removals) {
  auto trace = tracer::Trace::New(ctx);
  // Finishes the trace when Sink returns, by which time the events of the service calls are
  // closed. Declared after the trace, it is destroyed before it.
  tracer::DoneOnExit done(trace);
  // The returned context is the one that carries the trace; handing ctx down instead would leave
  // the calls unrecorded.
  const Context traced = trace.Set(ctx);
  GetLists(traced);
  AddValues(traced);
  RemoveValues(traced, removals);
}

}  // namespace agent::sample

namespace agent::tracer {
namespace {

// An entry copied into owned strings, so it outlives the Write call. values[i] belongs to keys[i].
struct Line {
  log::Level level;
  std::string message;
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

class CaptureWriter final : public log::Writer {
 public:
  void Write(const log::Entry& entry) override {
    Line line{entry.level, std::string(entry.message), {}, {}};
    // Logger fields come first, then those of the call; either list may be null.
    for (const auto* fields : {entry.logger_fields, entry.call_fields}) {
      if (fields == nullptr) continue;
      for (const auto& f : *fields) {
        line.keys.push_back(f.key);
        // std::get throws for another alternative, so this writer serves only lines whose fields
        // are all texts.
        line.values.push_back(std::get<std::string>(f.value));
      }
    }
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy made under the lock; lines written later do not show up in it.
  std::vector<Line> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

class TraceTest : public ::testing::Test {
 protected:
  Context WithLevel(log::Level level) {
    return log::WithLogger(Context(), log::Logger(sink_, level));
  }
  // Declared before ctx_, whose initialiser already hands it to a logger.
  std::shared_ptr<CaptureWriter> sink_ = std::make_shared<CaptureWriter>();
  Context ctx_ = WithLevel(log::Level::Debug);
};

TEST_F(TraceTest, ASinkCallWritesOneDebugLineWithItsOwnAndEachEventsDuration) {
  sample::Sink(ctx_, true);
  sample::Sink(ctx_, false);

  const auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_EQ(lines[0].message, "");
  EXPECT_EQ(lines[0].keys, (std::vector<std::string>{"sample.Sink", "sample.GetLists",
                                                     "sample.AddValues", "sample.RemoveValues"}));
  EXPECT_EQ(lines[1].keys,
            (std::vector<std::string>{"sample.Sink", "sample.GetLists", "sample.AddValues"}))
      << "a batch without removals opens no removal event";
  // Durations vary between runs, so just the closing "s" is checked, which fits ms as well as s.
  for (const auto& value : lines[0].values) EXPECT_TRUE(value.ends_with("s")) << value;
}

TEST_F(TraceTest, ResetWritesEachPassAndRepeatedOperationsKeepTheirOrder) {
  auto trace = Trace::Named(ctx_, "generators.FeedsDBGenerator.Run");
  const Context traced = trace.Set(ctx_);
  sample::LoadCursor(traced);
  sample::LoadCursor(traced);
  // Writes the pass with two cursor loads and starts the next one. With the second Reset and Done
  // that makes three lines, and the context made before the resets still reaches the trace.
  trace.Reset();
  trace.Reset();  // a pass without remote or database calls still has its own duration
  sample::GetLists(traced);
  trace.Done();

  const auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].keys, (std::vector<std::string>{"generators.FeedsDBGenerator.Run",
                                                     "sample.LoadCursor", "sample.LoadCursor"}));
  EXPECT_EQ(lines[1].keys, (std::vector<std::string>{"generators.FeedsDBGenerator.Run"}));
  EXPECT_EQ(lines[2].keys,
            (std::vector<std::string>{"generators.FeedsDBGenerator.Run", "sample.GetLists"}));
}

TEST_F(TraceTest, AFinishedTraceIgnoresEventsDoneAndReset) {
  auto trace = Trace::Named(ctx_, "unit");
  const Context traced = trace.Set(ctx_);
  trace.Done();
  sample::GetLists(traced);
  EXPECT_TRUE(static_cast<bool>(trace.NamedEvent("late"))) << "an event is returned anyway";
  trace.Done();
  trace.Reset();
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_EQ(sink_->Lines()[0].keys, std::vector<std::string>{"unit"});
}

TEST_F(TraceTest, OperationsWithoutATraceWorkAndRecordNothing) {
  EXPECT_FALSE(FromContext(ctx_));
  sample::GetLists(ctx_);
  Trace absent;
  absent.Done();
  absent.Reset();
  EXPECT_FALSE(absent.IsDone());
  absent.NamedEvent("x").Done();
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(TraceTest, ALevelAboveDebugWritesNothingButStillFinishesTheTrace) {
  auto trace = Trace::Named(WithLevel(log::Level::Info), "quiet");
  trace.NamedEvent("op").Done();
  trace.Done();
  EXPECT_TRUE(trace.IsDone());
  EXPECT_TRUE(sink_->Lines().empty());

  auto loud = Trace::Named(WithLevel(log::Level::Info), "loud");
  // Replaces the logger taken from the context, so the line now passes at Debug.
  loud.SetLogger(log::Logger(sink_, log::Level::Debug));
  loud.Done();
  EXPECT_EQ(sink_->Lines().size(), 1u);
}

TEST_F(TraceTest, ATraceWithoutAContextLoggerIsSilent) {
  auto trace = Trace::Named(Context(), "no-logger");
  trace.NamedEvent("op").Done();
  trace.Done();
  EXPECT_TRUE(trace.IsDone());
  EXPECT_TRUE(sink_->Lines().empty());
}

TEST_F(TraceTest, AnEventStillOpenAtDoneIsWrittenWithItsTimeSoFar) {
  auto trace = Trace::Named(ctx_, "unit");
  auto open = trace.NamedEvent("open");
  trace.Done();
  open.Done();
  const auto lines = sink_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].values.size(), 2u);
  EXPECT_FALSE(lines[0].values[1].starts_with("-")) << lines[0].values[1];
}

TEST_F(TraceTest, EventsFromSeveralThreadsAreAllRecordedWithoutRaces) {
  auto trace = Trace::Named(ctx_, "unit");
  const Context traced = trace.Set(ctx_);
  {
    // The jthreads join at the end of this block, so Done sees all 4 * 50 events; with the trace's
    // own key that is 201.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) sample::LoadCursor(traced);
      });
    }
  }
  trace.Done();
  ASSERT_EQ(sink_->Lines().size(), 1u);
  EXPECT_EQ(sink_->Lines()[0].keys.size(), 201u);
}

}  // namespace
}  // namespace agent::tracer
