#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "test_pipeline.h"

namespace agent::runtime::testing {
namespace {

using json::Value;  // records; runtime values are runtime::Payload
using RValue = runtime::Payload;

/// Serves `pipelines` in the background and shuts down on destruction.
class Running {
 public:
  Running(std::vector<config::PipelineCfg> pipelines, const std::shared_ptr<Recorder>& recorder,
          config::Settings settings = TestSettings()) {
    config::Root root;
    root.settings = std::move(settings);
    root.pipelines = std::move(pipelines);
    registry_ = NewTestRegistry(recorder);
    auto created =
        Runtime::Create(root, registry_,
                        RuntimeOptions{.metrics_registry = &metrics_,
                                       .console = console_.File(),
                                       .exit = [this](int status) { exit_status_ = status; }});
    EXPECT_TRUE(created.has_value()) << created.error().message();
    if (!created) return;
    runtime_ = std::move(*created);
    served_ = std::async(std::launch::async, [this] { return runtime_->Serve(Context()); });
  }
  ~Running() { (void)Stop(); }

  /// Shuts down and returns what serving returned.
  Status Stop() {
    if (!served_.valid()) return {};
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(20));
    auto shutdown = runtime_->Shutdown(ctx);
    EXPECT_TRUE(shutdown.has_value()) << shutdown.error().message();
    return served_.get();
  }

  CapturedConsole& Console() { return console_; }
  metrics::Registry& Metrics() { return metrics_; }
  int ExitStatus() const { return exit_status_; }

 private:
  ComponentRegistry registry_;
  metrics::Registry metrics_;
  CapturedConsole console_;
  std::atomic<int> exit_status_ = -1;
  std::unique_ptr<Runtime> runtime_;
  std::future<Status> served_;
};

std::vector<double> Numbers(const std::vector<RValue>& values) {
  std::vector<double> numbers;
  for (const auto& v : values) numbers.push_back(*FirstRecord(v).AsNumber());
  return numbers;
}

std::vector<double> Sorted(std::vector<double> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST(RuntimeWiring, MergesSeveralInputsAndDeepCopiesToEverySink) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<RValue> first = {Plain(Value(1)), Plain(Value(2))};
  std::vector<RValue> second = {Plain(Value(10))};
  config::PipelineCfg p{"p",
                        {Input("g1", first), Input("g2", second)},
                        {Transform("t", "filter", {"g1", "g2"})},
                        {Sink("s1", "record", {"t"}), Sink("s2", "record", {"t", "elsewhere"})}};
  Running running({p}, recorder);
  ASSERT_TRUE(recorder->WaitUntil(
      [](Recorder& r) { return r.SunkCountLocked("s1") == 3 && r.SunkCountLocked("s2") == 3; }));

  auto s1 = recorder->SunkBy("s1"), s2 = recorder->SunkBy("s2");
  EXPECT_EQ(Sorted(Numbers(s1)), (std::vector<double>{1, 2, 10}));
  EXPECT_EQ(Sorted(Numbers(s2)), (std::vector<double>{1, 2, 10}));
  // Each sink holds its own copy: no payload is shared with the other sink or the generator.
  std::set<const Value*> payloads;
  for (const auto& v : first) payloads.insert(v.Get<Value>());
  for (const auto& v : second) payloads.insert(v.Get<Value>());
  for (const auto& v : s1) payloads.insert(v.Get<Value>());
  for (const auto& v : s2) payloads.insert(v.Get<Value>());
  EXPECT_EQ(payloads.size(), 9u);
  EXPECT_TRUE(running.Stop().has_value());
}

TEST(RuntimeWiring, KeepsOrderWithOneThreadAndDropsTransformErrors) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<RValue> values;
  for (int i = 0; i < 20; ++i) values.push_back(Plain(Value(i)));
  config::PipelineCfg p{"p",
                        {Input("g", values)},
                        {Transform("t", "odd_fails", {"g"})},
                        {Sink("s", "record", {"t"})}};
  config::Settings settings = TestSettings();
  settings.metrics = config::MetricsSettings{.host = "127.0.0.1", .port = 0};
  Running running({p}, recorder, settings);
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) { return r.EmittedLocked("g") == 20; }));
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) { return r.SunkCountLocked("s") == 10; }));
  EXPECT_TRUE(running.Stop().has_value());

  EXPECT_EQ(Numbers(recorder->SunkBy("s")),
            (std::vector<double>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
  EXPECT_TRUE(running.Console().Contains({R"("message":"received error")", R"("error":"odd 3")"}));
  const std::string text = running.Metrics().Render();
  EXPECT_NE(text.find(R"(transformations_error_total{type="transform",name="t"} 10)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(message_total{type="transform",name="t"} 10)"), std::string::npos);
  EXPECT_NE(text.find(R"(message_total{type="input",name="g"} 20)"), std::string::npos);
  EXPECT_NE(text.find(R"(buffer_capacity{type="sink",name="s"} 1)"), std::string::npos);
}

TEST(RuntimeWiring, AnswersReachTheGeneratorThatSentTheBatch) {
  auto recorder = std::make_shared<Recorder>();
  constexpr int kBatches = 30;
  std::vector<RValue> good, bad;
  for (int i = 0; i < kBatches; ++i) {
    good.push_back(Batch(Value(i)));
    bad.push_back(Batch(Value("fail")));
  }
  auto g1 = Input("good", good), g2 = Input("bad", bad);
  g1->envelopes = g2->envelopes = true;
  auto t = Transform("t", "filter", {"good", "bad"});
  t->threads = 3;
  auto s = Sink("s", "record", {"t"});
  s->threads = 2;
  Running running({config::PipelineCfg{"p", {g1, g2}, {t}, {s}}}, recorder);
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) {
    return r.AcksLocked("good") == kBatches && r.AcksLocked("bad") == kBatches;
  }));
  EXPECT_TRUE(running.Stop().has_value());

  for (const auto& ack : recorder->AcksOf("good")) EXPECT_TRUE(ack.has_value());
  for (const auto& ack : recorder->AcksOf("bad")) {
    ASSERT_FALSE(ack.has_value());
    EXPECT_EQ(ack.error().message(), "refused by s");
  }
}

TEST(RuntimeWiring, ComponentExceptionsCostOnlyTheirValue) {
  auto recorder = std::make_shared<Recorder>();
  std::vector<RValue> values = {Plain(Value(1)), Plain(Value("boom")), Plain(Value(2))};
  config::PipelineCfg p{
      "p",
      {Input("g1", values), Input("g2", values)},
      {Transform("t", "throws", {"g1"})},
      {Sink("via_transform", "record", {"t"}), Sink("throwing", "throws", {"g2"})}};
  Running running({p}, recorder);
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) {
    return r.SunkCountLocked("via_transform") == 2 && r.SunkCountLocked("throwing") == 2;
  }));
  EXPECT_TRUE(running.Stop().has_value());
  EXPECT_EQ(Numbers(recorder->SunkBy("via_transform")), (std::vector<double>{1, 2}));
  EXPECT_EQ(Numbers(recorder->SunkBy("throwing")), (std::vector<double>{1, 2}));
  EXPECT_TRUE(running.Console().Contains(
      {R"("message":"received error")", "transform: exception: transform blew up"}));
  EXPECT_TRUE(
      running.Console().Contains({R"("message":"sink failed")", "sink: exception: sink blew up",
                                  R"("lane_name":"throwing")"}));
}

TEST(RuntimeWiring, GeneratorDropsErrorsAndAbsentValues) {
  auto recorder = std::make_shared<Recorder>();
  auto queue = std::make_shared<Queue>(1);
  std::vector<RValue> values = {
      RValue(), RValue::FromError(Error("bad page")),
      message::Message::New(RValue::FromError(Error("bad batch")), queue, queue), Plain(Value(7))};
  Running running(
      {config::PipelineCfg{"p", {Input("g", values)}, {}, {Sink("s", "record", {"g"})}}}, recorder);
  ASSERT_TRUE(recorder->WaitUntil([](Recorder& r) { return r.SunkCountLocked("s") == 1; }));
  EXPECT_TRUE(running.Stop().has_value());
  EXPECT_EQ(Numbers(recorder->SunkBy("s")), std::vector<double>{7});
  EXPECT_TRUE(running.Console().Contains(
      {R"("message":"prepare message failed")", R"("error":"received nil message")"}));
  EXPECT_TRUE(running.Console().Contains(
      {R"("message":"prepare message failed")", R"("error":"received error: bad page")"}));
  EXPECT_TRUE(running.Console().Contains(
      {R"("message":"prepare message failed")", R"("error":"received error: bad batch")"}));
}

TEST(RuntimeServe, APipelineThatCannotStartIsFatal) {
  struct Case {
    const char* name;
    config::PipelineCfg pipeline;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a sink fed from another pipeline",
       config::PipelineCfg{"p", {}, {}, {Sink("s", "record", {"elsewhere"})}},
       "run agent: run sink node: no input channels configured"},
      {"a generator nothing consumes", config::PipelineCfg{"p", {Input("g")}, {}, {}},
       "run agent: run input node: no output channels configured"},
      {"a transform with no consumer",
       config::PipelineCfg{"p", {Input("g")}, {Transform("t", "filter", {"g"})}, {}},
       "run agent: run transform node: no output channels configured for 't'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorder = std::make_shared<Recorder>();
    Running running({c.pipeline}, recorder);
    auto served = running.Stop();
    ASSERT_FALSE(served.has_value());
    EXPECT_EQ(served.error().message(), c.want);
    EXPECT_EQ(running.ExitStatus(), 2);
    EXPECT_TRUE(running.Console().Contains({R"("level":"fatal")", R"("message":"pipeline run")"}));
  }
}

}  // namespace
}  // namespace agent::runtime::testing
