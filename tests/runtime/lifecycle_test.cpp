/*
 * Drives a runtime from creation to shutdown over small pipelines of generators and recording
 * sinks. Serve creates the runtime and runs its blocking call on another thread; a test then waits
 * on the shared recorder for a known state, begins the stop, and collects both the stop's status
 * and the serving status. Where values must still be queued when the stop begins, the recorder's
 * gate is closed before serving starts and has to be opened again before serving can end. The last
 * test calls the console sink directly, without a runtime.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "runtime/builtins/builtin_console_sink.h"
#include "runtime/runtime.h"
#include "test_pipeline.h"

namespace agent::runtime::testing {
namespace {

// The order of the fields matters: members are destroyed in reverse, and the destructor of a
// future from std::async waits for its thread, so the serving thread is gone before the runtime it
// uses is freed.
struct Served {
  std::unique_ptr<Runtime> runtime;
  std::future<Status> result;
};

// The runtime is given the address of the metrics registry and the console's stream, so callers
// declare both before the returned value, which is then destroyed first.
Served Serve(const config::Root& root, const ComponentRegistry& registry,
             metrics::Registry& metrics, CapturedConsole& console) {
  auto created = Runtime::Create(
      root, registry, RuntimeOptions{.metrics_registry = &metrics, .console = console.File()});
  EXPECT_TRUE(created.has_value()) << created.error().message();
  Served served{std::move(*created), {}};
  // The thread gets the raw pointer because ownership leaves with the returned struct; moving the
  // unique_ptr does not move the runtime itself.
  served.result = std::async(
      std::launch::async, [runtime = served.runtime.get()] { return runtime->Serve(Context()); });
  return served;
}

// Takes the number after the series name and one space, so "x 2" gives 2 for the series "x". An
// absent series gives -1, which no length or capacity can be.
double Gauge(const std::string& text, const std::string& series) {
  auto at = text.find(series + " ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 1));
}

// With the sink held, a generator can get ahead only by what the queues hold: 2 in its
// collecting queue, 1 in the forwarder's hand, 2 in the sink's input queue and 1 in the sink.
TEST(RuntimeBackPressure, ASlowSinkHoldsTheGeneratorWithinTheQueueCapacities) {
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  auto g = Input("g");
  g->endless = true;
  g->outputBufferSize = 2;
  config::Root root;
  root.settings = TestSettings();
  // Port 0 asks the system for a free port, so the test does not depend on a fixed one.
  root.settings.metrics = config::MetricsSettings{.host = "127.0.0.1", .port = 0};
  root.pipelines.push_back(config::PipelineCfg{"p", {g}, {}, {Sink("s", "record", {"g"})}});
  metrics::Registry metrics;
  CapturedConsole console;

  recorder->CloseGate();
  auto served = Serve(root, registry, metrics, console);
  constexpr int kHeld = 6;
  ASSERT_TRUE(recorder->WaitUntil([&](Recorder& r) {
    // Six values are out and a seventh has been attempted: the generator is known to be stuck on a
    // full queue, not merely slow to reach it.
    return r.EmittedLocked("g") == kHeld && r.AttemptsLocked("g") == kHeld + 1;
  })) << "emitted "
      << recorder->EmittedBy("g");
  EXPECT_EQ(recorder->EmittedBy("g"), kHeld) << "the generator got past a full pipeline";
  // Rendered while the gate is still closed, so the gauges describe the full pipeline.
  const std::string text = metrics.Render();
  EXPECT_LE(Gauge(text, R"(buffer_length{type="input",name="g"})"),
            Gauge(text, R"(buffer_capacity{type="input",name="g"})"));
  EXPECT_EQ(Gauge(text, R"(buffer_capacity{type="input",name="g"})"), 2);

  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(20));
  // The stop waits for the pipelines to drain, which needs the gate opened below, so it runs on a
  // thread of its own; called here directly, it would block until its deadline.
  auto shutdown =
      std::async(std::launch::async, [&, c = ctx] { return served.runtime->Shutdown(c); });
  recorder->OpenGate();
  ASSERT_TRUE(shutdown.get().has_value());
  ASSERT_TRUE(served.result.get().has_value());
  // Everything the generator handed over was delivered before serving ended.
  EXPECT_EQ(static_cast<int>(recorder->SunkBy("s").size()), recorder->EmittedBy("g"));
}

TEST(RuntimeShutdown, DrainsQueuedValuesThroughTransformsBeforeServingEnds) {
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  std::vector<Payload> values;
  for (int i = 0; i < 8; ++i) values.push_back(Plain(json::Value(i)));
  auto g = Input("g", values);
  // Room for all eight values, so the generator can emit every one of them even while the closed
  // gate holds up the stages behind it.
  g->outputBufferSize = 8;
  auto t = Transform("t", "filter", {"g"});
  t->outputBufferSize = 8;
  // Two threads may pass values on in either order, which is why the check at the end counts them
  // and does not compare a sequence.
  t->threads = 2;
  config::Root root;
  root.settings = TestSettings();
  root.pipelines.push_back(config::PipelineCfg{"p", {g}, {t}, {Sink("s", "record", {"t"})}});
  metrics::Registry metrics;
  CapturedConsole console;

  recorder->CloseGate();
  auto served = Serve(root, registry, metrics, console);
  // The stop begins only after the last value is emitted; otherwise it could end the generator
  // early and fewer than eight would be due.
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) { return r.EmittedLocked("g") == 8; }));
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(20));
  auto shutdown =
      std::async(std::launch::async, [&, c = ctx] { return served.runtime->Shutdown(c); });
  recorder->OpenGate();
  ASSERT_TRUE(shutdown.get().has_value());
  ASSERT_TRUE(served.result.get().has_value());
  EXPECT_EQ(recorder->SunkBy("s").size(), 8u);
  // The three messages are looked for separately, so their order in the log is not checked.
  EXPECT_TRUE(console.Contains({R"("message":"input channel closed")"}));
  EXPECT_TRUE(console.Contains({R"("message":"stop transform")"}));
  EXPECT_TRUE(console.Contains({R"("message":"stop sink")"}));
}

/// One pipeline whose generator "g" emits a single value to the recording sink "s".
config::Root OneValueToOneSink() {
  config::Root root;
  root.settings = TestSettings();
  root.pipelines.push_back(config::PipelineCfg{
      "p", {Input("g", {Plain(json::Value(1))})}, {}, {Sink("s", "record", {"g"})}});
  return root;
}

TEST(RuntimeShutdown, ReportsPipelinesThatCannotDrainInTime) {
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  config::Root root = OneValueToOneSink();
  metrics::Registry metrics;
  CapturedConsole console;

  recorder->CloseGate();
  auto served = Serve(root, registry, metrics, console);
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) { return r.EmittedLocked("g") == 1; }));
  // With the gate closed the one value cannot be delivered, so these 50 ms are certain to run out.
  // The stop returns by itself at the deadline and can be called on this thread.
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(50));
  auto shutdown = served.runtime->Shutdown(ctx);
  ASSERT_FALSE(shutdown.has_value());
  EXPECT_EQ(shutdown.error().message(), "wait for pipelines to drain: context deadline exceeded");
  // Serving ends only once the held value gets through, so the gate must open before the result is
  // awaited. The failed stop loses nothing: serving still succeeds and the value arrives.
  recorder->OpenGate();
  EXPECT_TRUE(served.result.get().has_value());
  EXPECT_EQ(recorder->SunkBy("s").size(), 1u);
}

TEST(RuntimeShutdown, AGracefulDelayLongerThanTheStopAllowsFailsTheStop) {
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  config::Root root = OneValueToOneSink();
  // Twenty seconds of delay against a stop bounded to 50 ms: the deadline falls within the delay,
  // and the error names that step instead of the draining.
  root.settings.gracefulShutdownDelay = config::Duration{20, "s"};
  metrics::Registry metrics;
  CapturedConsole console;

  auto served = Serve(root, registry, metrics, console);
  // The gate stays open here and the value is already delivered, so no undrained pipeline can be
  // the cause of the failure.
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) { return r.SunkCountLocked("s") == 1; }));
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(50));
  auto shutdown = served.runtime->Shutdown(ctx);
  ASSERT_FALSE(shutdown.has_value());
  EXPECT_EQ(shutdown.error().message(), "graceful shutdown delay: context deadline exceeded");
  EXPECT_TRUE(served.result.get().has_value());
}

// A stop cancels the pipelines while generators derive and drop child contexts of theirs; a
// child whose last reference goes in the middle of that cancellation once deadlocked the stop.
TEST(RuntimeShutdown, StopsCleanlyWhateverTheGeneratorsAreDoingAtTheTime) {
  constexpr int kStops = 300;
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  config::Root root;
  root.settings = TestSettings();
  // Keeps the routine lines of three pipelines and 300 rounds out of the log.
  root.settings.logger.logLevel = "error";
  for (const std::string p : {"p1", "p2", "p3"}) {
    auto g = Input("g_" + p);
    g->endless = g->envelopes = g->busy = true;
    root.pipelines.push_back(
        config::PipelineCfg{p, {g}, {}, {Sink("s_" + p, "record", {g->name})}});
  }
  for (int stop = 0; stop < kStops; ++stop) {
    metrics::Registry metrics;
    CapturedConsole console;
    auto served = Serve(root, registry, metrics, console);
    // The recorder is shared by the rounds, so the threshold rises with them: above 0 in the first
    // round, above 299 in the last.
    ASSERT_TRUE(recorder->WaitUntil(
        [&](Recorder& r) { return r.AcksLocked("g_p3") > static_cast<std::size_t>(stop); }));
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(15));
    auto shutdown =
        std::async(std::launch::async, [&, c = ctx] { return served.runtime->Shutdown(c); });
    // Five seconds more than the context allows. A stop that only runs out of time returns an
    // error and fails the assertion below; just one that ignores its deadline gets here. A failed
    // assertion would not do for that case, since leaving the scope would wait for the stuck
    // thread in the future's destructor.
    if (shutdown.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // The threads involved cannot be freed: report and end the process rather than hang.
      std::fprintf(stderr, "stop %d of %d hung\n", stop + 1, kStops);
      std::abort();
    }
    ASSERT_TRUE(shutdown.get().has_value()) << "stop " << stop + 1;
    ASSERT_TRUE(served.result.get().has_value()) << "stop " << stop + 1;
  }
}

TEST(BuiltinConsoleSink, WritesEachPayloadAsAJSONLineAndAcknowledges) {
  CapturedConsole out;
  BuiltinConsoleSink sink(out.File());
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  Records batch = {json::Value(json::Map{{"b", json::Value("<x>")}, {"a", json::Value(1)}})};

  ASSERT_TRUE(sink.Sink(message::Message::New(Payload::Make(batch), success, error)).has_value());
  ASSERT_TRUE(sink.Sink(Plain(json::Value("plain"))).has_value());
  EXPECT_EQ(out.Lines(),
            (std::vector<std::string>{R"([{"a":1,"b":"\u003cx\u003e"}])", R"("plain")"}));
  // Two payloads were written, but only the first was sent with these queues, so there is one
  // acknowledgement.
  EXPECT_EQ(success->Size(), 1u);

  // A payload without a JSON form is answered on the error queue with the reason, which is what
  // its sender reports.
  struct Opaque {};
  auto unwritable = message::Message::New(Payload::Make(Opaque{}), success, error);
  auto sunk = sink.Sink(unwritable);
  ASSERT_FALSE(sunk.has_value());
  auto answer = error->TryReceive();
  ASSERT_TRUE(answer.value.has_value());
  // The answer carries the ID of the message it is for, so a sender can match the failure to what
  // it sent.
  const auto* answered = answer.value->Get<message::Message>();
  ASSERT_NE(answered, nullptr);
  EXPECT_EQ(answered->ID(), unwritable.Get<message::Message>()->ID());
  EXPECT_EQ(message::FailureOf(*answer.value).message(), sunk.error().message());
  EXPECT_NE(sunk.error().message().find("no JSON form"), std::string::npos)
      << sunk.error().message();
}

}  // namespace
}  // namespace agent::runtime::testing
