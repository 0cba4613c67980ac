// The filter and mapper inside a real runtime: a generator sending envelopes of records and
// waiting for each answer, both transforms, and an acknowledging sink: the runtime's console sink
// or the CSV sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "components/sinks/csv/csv_sink.h"
#include "components/transforms/filter/filter_transform.h"
#include "components/transforms/mapper/mapper_transform.h"
#include "config/shared_records.h"
#include "runtime/builtins/builtin_console_sink.h"
#include "runtime/runtime.h"
#include "runtime/test_pipeline.h"
#include "transform_fixture.h"

namespace agent::components {
namespace {

namespace rt = runtime::testing;
using testing::RecordsOf;

/// A directory of its own for one test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "transforms-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it gets a writable string. On
    // failure `path_` stays empty, and tests can check for that.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // The overload with an error code reports failures without throwing, as an exception leaving a
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  /// The text of every file in the directory, in name order.
  std::string Contents() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory iteration has no defined order, so sorting keeps the joined text the same between
    // runs.
    std::sort(files.begin(), files.end());
    std::ostringstream text;
    for (const auto& file : files) text << std::ifstream(file).rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path path_;
};

/// The test components, both transforms, the console sink writing to `console_out` and the CSV
/// sink writing into `csv_dir`.
runtime::ComponentRegistry RegistryWithTransforms(const std::shared_ptr<rt::Recorder>& recorder,
                                                  std::FILE* console_out,
                                                  std::filesystem::path csv_dir = {}) {
  runtime::ComponentRegistry registry = rt::NewTestRegistry(recorder);
  registry.Register(FilterTransformDeclaration(), {});
  registry.Register(MapperTransformDeclaration(), {});
  // The factory captures the raw file pointer, so the file has to stay open as long as a sink made
  // by this registry may write.
  registry.RegisterSink("console",
                        [console_out]() -> Result<std::unique_ptr<runtime::SinkComponent>> {
                          return std::make_unique<runtime::BuiltinConsoleSink>(console_out);
                        });
  // The directory is copied into the factory; it is empty for pipelines that have no CSV sink.
  registry.RegisterSink(std::string(kCSVSinkSourceName),
                        [csv_dir]() -> Result<std::unique_ptr<runtime::SinkComponent>> {
                          return std::make_unique<CSVSink>(csv_dir);
                        });
  return registry;
}

std::shared_ptr<components::FilterCfg> FilterNode(std::vector<std::string> rules) {
  auto node = std::make_shared<components::FilterCfg>();
  // The mapper node lists this name as its input, so the two must change together. The log check
  // in the console test looks for it as well.
  node->name = "only_malicious_ipv4";
  node->sourceName = "filter";
  node->threads = 2;
  node->inputs = {"replay"};
  node->filters = std::move(rules);
  return node;
}

std::shared_ptr<components::MapperCfg> MapperNode() {
  auto node = std::make_shared<components::MapperCfg>();
  node->name = "shape";
  node->sourceName = "mapper";
  node->threads = 2;
  node->inputs = {"only_malicious_ipv4"};
  // For a record whose feeds are f1 and f2, first_feed is "f1" and the rule below gives a
  // feed_count of 2. Keys not mapped here, such as zone and type, do not reach the sink.
  node->jsonpath = {{"ip", "$.value"}, {"first_feed", "$.feeds[0].id"}};
  node->rules = {{"feed_count", "len(feeds)"}};
  node->flattens = {"geo"};
  return node;
}

/// Serves one pipeline in the background; shuts down on destruction.
class Running {
 public:
  Running(config::PipelineCfg pipeline, const std::shared_ptr<rt::Recorder>& recorder,
          std::filesystem::path csv_dir = {}) {
    config::Root root;
    root.settings = rt::TestSettings();
    root.pipelines = {std::move(pipeline)};
    registry_ = RegistryWithTransforms(recorder, delivered_.File(), std::move(csv_dir));
    auto created = runtime::Runtime::Create(
        root, registry_,
        runtime::RuntimeOptions{.metrics_registry = &metrics_, .console = logs_.File()});
    // A non-fatal check, since gtest's ASSERT macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(created.has_value()) << created.error().message();
    // Leaves `served_` without a shared state, which the destructor takes as the sign that there
    // is nothing to shut down.
    if (!created) return;
    runtime_ = std::move(*created);
    // The explicit async policy makes Serve start on its own thread. Under the default policy it
    // could be deferred until get(), and the pipeline would not run while the test waits.
    served_ = std::async(std::launch::async, [this] { return runtime_->Serve(Context()); });
  }
  ~Running() {
    if (!served_.valid()) return;
    // Shutdown comes before get(), because get() blocks until Serve returns. The context gives the
    // shutdown 20 seconds.
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(20));
    EXPECT_TRUE(runtime_->Shutdown(ctx).has_value());
    EXPECT_TRUE(served_.get().has_value());
  }

  /// The batches the sink wrote, one JSON array per line.
  std::vector<std::string> Delivered() { return delivered_.Lines(); }
  rt::CapturedConsole& Logs() { return logs_; }

 private:
  // Members are destroyed in reverse order, so `runtime_` goes before the metrics registry and the
  // two consoles it was given pointers to. Keep it declared after them.
  runtime::ComponentRegistry registry_;
  metrics::Registry metrics_;
  rt::CapturedConsole delivered_;
  rt::CapturedConsole logs_;
  std::unique_ptr<runtime::Runtime> runtime_;
  std::future<Status> served_;
};

/// A generator sending three batches in envelopes: one record of the first and both of the last
/// pass the filter, none of the second.
std::shared_ptr<rt::TestInput> ReplayInput() {
  auto input = rt::Input("replay");
  input->envelopes = true;
  input->values = {
      runtime::Payload::Make(RecordsOf(R"([
        {"type":"ipv4","value":"10.0.0.1","zone":"MALICIOUS","feeds":[{"id":"f1"},{"id":"f2"}],
         "geo":{"cc":"NL","asn":64496}},
        {"type":"url","value":"http://x.test/","zone":"MALICIOUS","feeds":[{"id":"f1"}]},
        {"type":"ipv4","value":"10.0.0.2","zone":"CLEAN","feeds":[{"id":"f3"}]}])")),
      runtime::Payload::Make(RecordsOf(R"([{"type":"url","value":"http://y.test/"}])")),
      runtime::Payload::Make(RecordsOf(R"([
        {"type":"ipv4","value":"10.0.0.3","zone":"SUSPICIOUS","feeds":[{"id":"f4"}]},
        {"type":"ipv4","value":"10.0.0.4","zone":"MALICIOUS","feeds":[{"id":"f5"}],
         "geo":["a","b"]}])"))};
  return input;
}

TEST(TransformsInAPipeline, DeliverFilteredAndMappedBatchesAndEveryEnvelopeIsAnsweredOnce) {
  auto recorder = std::make_shared<rt::Recorder>();
  auto input = ReplayInput();
  // The third rule does not compile and therefore filters nothing; the log line it causes is
  // checked at the end. Node names link the stages: replay, only_malicious_ipv4, shape, console.
  config::PipelineCfg pipeline{
      "replay_to_console",
      {input},
      {FilterNode({R"(type == "ipv4")", R"(zone in ["MALICIOUS", "SUSPICIOUS"])", "type =="}),
       MapperNode()},
      {rt::Sink("console", "console", {"shape"})}};
  Running running(std::move(pipeline), recorder);
  // One answer per batch is expected, including the second, which the filter empties. It still
  // passes through the mapper and is written as "[]". Reading the output before the third answer
  // could miss a batch.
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
  // Counted again because the wait ends as soon as the count is three; a further answer recorded
  // by now fails here.
  EXPECT_EQ(recorder->AcksOf("replay").size(), 3u);
  // The node's logger carries its source and name to the compile failure.
  EXPECT_TRUE(
      running.Logs().Contains({R"("message":"failed to compile rule")", R"("rule":"type ==")",
                               R"("source":"filter")", R"("lane_name":"only_malicious_ipv4")"}));
}

TEST(TransformsInAPipeline, MappedKeysBecomeCSVColumns) {
  // Declared before `running`, so the pipeline has shut down and its sink is done before the
  // directory is removed.
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  auto csv = std::make_shared<components::CSVSinkCfg>();
  csv->name = "csv";
  csv->sourceName = std::string(kCSVSinkSourceName);
  csv->inputs = {"shape"};
  // Sets the columns and their order. The flattened geo keys are not listed and so do not appear
  // in the file.
  csv->columns = {"ip", "first_feed", "feed_count"};
  csv->file.mode = "append";
  auto recorder = std::make_shared<rt::Recorder>();
  config::PipelineCfg pipeline{
      "replay_to_csv",
      {ReplayInput()},
      {FilterNode({R"(type == "ipv4")", R"(zone in ["MALICIOUS", "SUSPICIOUS"])"}), MapperNode()},
      {csv}};
  Running running(std::move(pipeline), recorder, dir.Path());
  ASSERT_TRUE(recorder->WaitUntil([](rt::Recorder& r) { return r.AcksLocked("replay") == 3; }));

  // The sink flushes before it acknowledges, so the rows are in the file now.
  EXPECT_EQ(dir.Contents(),
            "ip,first_feed,feed_count\n10.0.0.1,f1,2\n10.0.0.3,f4,1\n10.0.0.4,f5,1\n");
  for (const Status& ack : recorder->AcksOf("replay")) {
    EXPECT_TRUE(ack.has_value()) << ack.error().message();
  }
}

TEST(TransformsInAPipeline, AFilterOnAMapperRecordStopsCreation) {
  auto recorder = std::make_shared<rt::Recorder>();
  // The object remains a MapperCfg while its source name selects the filter, so the component
  // chosen and the configuration class disagree.
  auto wrong = MapperNode();
  wrong->sourceName = "filter";
  wrong->inputs = {"replay"};
  config::Root root;
  root.settings = rt::TestSettings();
  root.pipelines = {config::PipelineCfg{
      "p", {rt::Input("replay")}, {wrong}, {rt::Sink("console", "console", {"shape"})}}};
  rt::CapturedConsole out;
  const runtime::ComponentRegistry registry = RegistryWithTransforms(recorder, out.File());
  // The mismatch has to surface here, when the transform is initialised, and not once records
  // flow; Serve is not called in this test.
  auto created = runtime::Runtime::Create(root, registry, {.console = out.File()});
  ASSERT_FALSE(created.has_value());
  // Searches for a part of the message, so context added around it does not break the test.
  EXPECT_NE(created.error().message().find("init transform implementation: type assertion "
                                           "failed: expected agent.Filter, got agent.Mapper"),
            std::string::npos)
      << created.error().message();
}

}  // namespace
}  // namespace agent::components
