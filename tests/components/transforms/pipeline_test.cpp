// The filter and mapper inside a real runtime: a generator sending envelopes of records and
// waiting for each answer, both transforms, and the runtime's console sink, which acknowledges.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "components/transforms/filter_transform.h"
#include "components/transforms/mapper_transform.h"
#include "config/agent.h"
#include "runtime/builtins/console_sink.h"
#include "runtime/runtime.h"
#include "runtime/test_pipeline.h"
#include "transform_fixture.h"

namespace agent::components {
namespace {

namespace rt = runtime::testing;
using testing::RecordsOf;

runtime::Registry RegistryWithTransforms(const std::shared_ptr<rt::Recorder>& recorder,
                                         std::FILE* sink_out) {
  runtime::Registry registry = rt::NewTestRegistry(recorder);
  RegisterFilterTransform(registry, Dependencies{});
  RegisterMapperTransform(registry, Dependencies{});
  registry.RegisterSink("console", [sink_out]() -> Result<std::unique_ptr<runtime::SinkComponent>> {
    return std::make_unique<runtime::ConsoleSink>(sink_out);
  });
  return registry;
}

std::shared_ptr<config::Filter> FilterNode(std::vector<std::string> rules) {
  auto node = std::make_shared<config::Filter>();
  node->name = "only_malicious_ipv4";
  node->sourceName = "filter";
  node->threads = 2;
  node->inputs = {"replay"};
  node->filters = std::move(rules);
  return node;
}

std::shared_ptr<config::Mapper> MapperNode() {
  auto node = std::make_shared<config::Mapper>();
  node->name = "shape";
  node->sourceName = "mapper";
  node->threads = 2;
  node->inputs = {"only_malicious_ipv4"};
  node->jsonpath = {{"ip", "$.value"}, {"first_feed", "$.feeds[0].id"}};
  node->rules = {{"feed_count", "len(feeds)"}};
  node->flattens = {"geo"};
  return node;
}

/// Serves one pipeline in the background; shuts down on destruction.
class Running {
 public:
  Running(config::Pipeline pipeline, const std::shared_ptr<rt::Recorder>& recorder) {
    config::Root root;
    root.settings = rt::TestSettings();
    root.pipelines = {std::move(pipeline)};
    registry_ = RegistryWithTransforms(recorder, delivered_.File());
    auto created = runtime::Runtime::Create(
        root, registry_,
        runtime::RuntimeOptions{.metrics_registry = &metrics_, .console = logs_.File()});
    EXPECT_TRUE(created.has_value()) << created.error().message();
    if (!created) return;
    runtime_ = std::move(*created);
    served_ = std::async(std::launch::async, [this] { return runtime_->Serve(Context()); });
  }
  ~Running() {
    if (!served_.valid()) return;
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(20));
    EXPECT_TRUE(runtime_->Shutdown(ctx).has_value());
    EXPECT_TRUE(served_.get().has_value());
  }

  /// The batches the sink wrote, one JSON array per line.
  std::vector<std::string> Delivered() { return delivered_.Lines(); }
  rt::CapturedConsole& Logs() { return logs_; }

 private:
  runtime::Registry registry_;
  metrics::Registry metrics_;
  rt::CapturedConsole delivered_;
  rt::CapturedConsole logs_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::future<Status> served_;
};

TEST(TransformsInAPipeline, DeliverFilteredAndMappedBatchesAndEveryEnvelopeIsAnsweredOnce) {
  auto recorder = std::make_shared<rt::Recorder>();
  auto input = rt::Input("replay");
  input->envelopes = true;
  input->values = {runtime::Value::Make(RecordsOf(R"([
        {"type":"ipv4","value":"10.0.0.1","zone":"MALICIOUS","feeds":[{"id":"f1"},{"id":"f2"}],
         "geo":{"cc":"NL","asn":64496}},
        {"type":"url","value":"http://x.test/","zone":"MALICIOUS","feeds":[{"id":"f1"}]},
        {"type":"ipv4","value":"10.0.0.2","zone":"CLEAN","feeds":[{"id":"f3"}]}])")),
                   runtime::Value::Make(RecordsOf(R"([{"type":"url","value":"http://y.test/"}])")),
                   runtime::Value::Make(RecordsOf(R"([
        {"type":"ipv4","value":"10.0.0.3","zone":"SUSPICIOUS","feeds":[{"id":"f4"}]},
        {"type":"ipv4","value":"10.0.0.4","zone":"MALICIOUS","feeds":[{"id":"f5"}],
         "geo":["a","b"]}])"))};
  config::Pipeline pipeline{
      "replay_to_console",
      {input},
      {FilterNode({R"(type == "ipv4")", R"(zone in ["MALICIOUS", "SUSPICIOUS"])", "type =="}),
       MapperNode()},
      {rt::Sink("console", "console", {"shape"})}};
  Running running(std::move(pipeline), recorder);
  ASSERT_TRUE(recorder->WaitUntil([](rt::Recorder& r) { return r.AcksLocked("replay") == 3; }));

  // The generator waits for each answer before sending on, so batches arrive in order.
  EXPECT_EQ(
      running.Delivered(),
      (std::vector<std::string>{
          R"([{"feed_count":2,"first_feed":"f1","geo.asn":64496,"geo.cc":"NL","ip":"10.0.0.1"}])",
          "[]",
          R"([{"feed_count":1,"first_feed":"f4","ip":"10.0.0.3"},)"
          R"({"feed_count":1,"first_feed":"f5","geo.0":"a","geo.1":"b","ip":"10.0.0.4"}])"}));
  for (const Status& ack : recorder->AcksOf("replay")) {
    EXPECT_TRUE(ack.has_value()) << ack.error().message();
  }
  EXPECT_EQ(recorder->AcksOf("replay").size(), 3u);
  // The node's logger carries its source and name to the compile failure.
  EXPECT_TRUE(
      running.Logs().Contains({R"("message":"failed to compile rule")", R"("rule":"type ==")",
                               R"("source":"filter")", R"("lane_name":"only_malicious_ipv4")"}));
}

TEST(TransformsInAPipeline, AFilterOnAMapperRecordStopsCreation) {
  auto recorder = std::make_shared<rt::Recorder>();
  auto wrong = MapperNode();
  wrong->sourceName = "filter";
  wrong->inputs = {"replay"};
  config::Root root;
  root.settings = rt::TestSettings();
  root.pipelines = {config::Pipeline{
      "p", {rt::Input("replay")}, {wrong}, {rt::Sink("console", "console", {"shape"})}}};
  rt::CapturedConsole out;
  const runtime::Registry registry = RegistryWithTransforms(recorder, out.File());
  auto created = runtime::Runtime::Create(root, registry, {.console = out.File()});
  ASSERT_FALSE(created.has_value());
  EXPECT_NE(created.error().message().find("init transform implementation: type assertion "
                                           "failed: expected agent.Filter, got agent.Mapper"),
            std::string::npos)
      << created.error().message();
}

}  // namespace
}  // namespace agent::components
