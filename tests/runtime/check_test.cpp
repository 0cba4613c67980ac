/*
 * Checks the dry run of a configuration, which builds nodes and inspects settings without running
 * anything and returns one item for each thing it looked at. Lines turns these items into text, so
 * a test can compare a whole report, its order included. For pipelines the report goes sinks,
 * transforms, inputs, one pipeline after another, and a failing item does not stop the rest.
 */
#include "runtime/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_pipeline.h"

namespace agent::runtime::testing {
namespace {

/// Each item as "kind subject: error" (or "kind subject ok").
std::vector<std::string> Lines(const std::vector<CheckItem>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    lines.push_back(item.kind + " " + item.subject +
                    (item.error ? ": " + item.error->message() : " ok"));
  }
  return lines;
}

config::Root Root(std::vector<config::PipelineCfg> pipelines) {
  config::Root root;
  root.settings = TestSettings();
  root.pipelines = std::move(pipelines);
  return root;
}

class CheckPipelinesTest : public ::testing::Test {
 protected:
  std::vector<std::string> Check(std::vector<config::PipelineCfg> pipelines) {
    return Lines(CheckPipelines(Root(std::move(pipelines)), registry_, log::Logger()));
  }

  // Members are initialised in the order they are declared, so the recorder has to come before the
  // registry that is built with it.
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  ComponentRegistry registry_ = NewTestRegistry(recorder_);
};

// Here t fails its init, yet sink s, which reads from it, and input g, which feeds it, are still
// reported as ok. A failed node is therefore listed once and causes no follow-up errors in its
// neighbours.
TEST_F(CheckPipelinesTest, EveryNodeIsReportedAndOneThatFailsHidesNoOther) {
  auto g = Input("g", {Plain(json::Value(1))});
  auto t = Transform("t", "odd_fails", {"g"});
  t->fail_init = true;
  auto s = Sink("s", "record", {"t"});
  auto lost = Sink("lost", "nope", {"t"});
  EXPECT_EQ(Check({{"p", {g}, {t}, {s, lost}}}),
            (std::vector<std::string>{
                "sink p/s (record) ok",
                "sink p/lost (nope): new sink node: get sink implementation: sink: nope is not "
                "registered",
                "transform p/t (odd_fails): new transform node: init transform implementation: bad "
                "transform config",
                "input p/g (list) ok",
            }));
  EXPECT_EQ(recorder_->EmittedBy("g"), 0) << "nothing runs";
}

TEST_F(CheckPipelinesTest, BuiltNodesThatNothingConnectsGetTheErrorServingWouldGive) {
  auto g = Input("g");
  auto idle = Input("idle");
  auto dead_end = Transform("dead_end", "filter", {"g"});
  auto s = Sink("s", "record", {"g"});
  // The input "other" exists only in pipeline q. Names are resolved within their own pipeline, so
  // this sink in p ends up with no channel, while the sink in q that reads the same name is fine.
  auto elsewhere = Sink("elsewhere", "record", {"other"});
  auto other = Input("other");
  EXPECT_EQ(Check({{"p", {g, idle}, {dead_end}, {s, elsewhere}},
                   {"q", {other}, {}, {Sink("s", "record", {"other"})}}}),
            (std::vector<std::string>{
                "sink p/s (record) ok",
                "sink p/elsewhere (record): run sink node: no input channels configured",
                "transform p/dead_end (filter): run transform node: no output channels configured "
                "for 'dead_end'",
                "input p/g (list) ok",
                "input p/idle (list): run input node: no output channels configured",
                "sink q/s (record) ok",
                "input q/other (list) ok",
            }));
}

TEST_F(CheckPipelinesTest, TransformsInACycleAreReportedForTheirPipeline) {
  auto a = Transform("a", "filter", {"b"});
  auto b = Transform("b", "filter", {"a"});
  const auto lines = Check({{"p", {Input("g")}, {a, b}, {Sink("s", "record", {"a"})}}});
  // Stops the test before an empty report is indexed. Only the first line is compared, so further
  // items may follow it.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "pipeline p: transforms form a cycle: a -> b -> a");
}

TEST(CheckSettings, FindsWhatCreationWouldRefuseWithoutListeningOrMigrating) {
  config::Settings settings = TestSettings();
  settings.logger.logLevel = "loud";
  // Port 70000 is above 65535, the highest TCP port, so it can be refused without opening a
  // socket.
  settings.metrics = config::MetricsSettings{.host = "127.0.0.1", .port = 70000};
  settings.healthCheck = config::HealthCheck{.host = "127.0.0.1", .port = 1};
  // Each entry fails at a different point: an unsupported driver, a missing directory, and an
  // address that cannot be parsed. With the logger, health check and metrics items that makes the
  // six lines expected below.
  settings.migrations = std::vector<config::Migration>{
      {.driver = "postgres", .path = "/tmp"},
      {.path = "/no/such/migrations"},
      {.path = "/tmp", .credentials = {.address = "user:secret@clickhouse:8123"}},
  };
  const auto lines = Lines(CheckSettings(settings));
  ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
  // Calling rfind with position 0 matches at the start only, which makes it a prefix test and
  // leaves the rest of the text open.
  EXPECT_EQ(lines[0].rfind("settings logger: init logger: parse log level: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "settings health check ok") << "a port is only taken when the agent runs";
  EXPECT_EQ(lines[2], "settings metrics: init metrics server: invalid port 70000");
  EXPECT_EQ(lines[3],
            "settings migration /tmp: migration: unsupported migration driver 'postgres'");
  EXPECT_EQ(lines[4],
            "settings migration /no/such/migrations: migration: read migrations directory "
            "'/no/such/migrations': No such file or directory");
  // The address holds a password, and the error must describe the problem without repeating it.
  EXPECT_EQ(lines[5].find("secret"), std::string::npos) << lines[5];
  EXPECT_NE(lines[5].find("invalid clickhouse address"), std::string::npos) << lines[5];
}

}  // namespace
}  // namespace agent::runtime::testing
