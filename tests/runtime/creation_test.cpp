/*
 * Checks that creating a runtime refuses a bad configuration with a message that tells where the
 * fault lies, and that nodes get their loggers in time. Most cases start from one valid pipeline,
 * break it in one place and compare the full error text, whose prefix names the pipeline and the
 * building stage. Creation stops at the first error, so the order of the stages can be seen from
 * outside. The last test works on the component registry alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "test_pipeline.h"
#include "tools/metrics/registry.h"

namespace agent::runtime::testing {
namespace {

// The name is overwritten with "p", because the expected messages quote it.
config::Root OnePipeline(config::PipelineCfg pipeline) {
  pipeline.name = "p";
  config::Root root;
  root.settings = TestSettings();
  root.pipelines.push_back(std::move(pipeline));
  return root;
}

/// A valid pipeline g -> t -> s that each case breaks in one place.
struct Valid {
  std::shared_ptr<TestInput> g = Input("g");
  std::shared_ptr<TestTransform> t = Transform("t", "filter", {"g"});
  std::shared_ptr<TestSink> s = Sink("s", "record", {"t"});
  // Transforms added by a case; they follow t in the pipeline and are kept alive by this list.
  std::vector<std::shared_ptr<const config::TransformCfg>> extra;
  // Called after a case has made its change, so it picks up replaced nodes and extra transforms as
  // well as edited fields.
  config::PipelineCfg Pipeline() const {
    config::PipelineCfg pipeline{"p", {g}, {t}, {s}};
    pipeline.transforms.insert(pipeline.transforms.end(), extra.begin(), extra.end());
    return pipeline;
  }
};

TEST(RuntimeCreate, ReportsEveryInvalidNodeWithItsContext) {
  // The three prefixes repeat the chain of context that creation adds around a node's error, so
  // each case spells out only the last part.
  const std::string input =
      "init pipeliner: create pipeline 'p': init input nodes: new input node: ";
  const std::string transform =
      "init pipeliner: create pipeline 'p': init transform nodes: new transform node: ";
  const std::string sink = "init pipeliner: create pipeline 'p': init sink nodes: new sink node: ";
  struct Case {
    const char* name;
    // Receives a fresh valid pipeline and damages it in place.
    std::function<void(Valid&)> breaks;
    std::string want;
  };
  // Thread counts are tested at both ends: 0 is refused, and so are 1025 for a transform and
  // 1000000 for a sink. A bad number thus gives an error at creation and not a failure when
  // threads are started.
  const std::vector<Case> cases = {
      {"input without name", [](Valid& v) { v.g->name = ""; }, input + "input name is required"},
      {"input without source", [](Valid& v) { v.g->sourceName = ""; },
       input + "input source name is required"},
      {"input with 0 threads", [](Valid& v) { v.g->threads = 0; },
       input + "invalid number of threads 0"},
      {"input with 0 buffer", [](Valid& v) { v.g->outputBufferSize = 0; },
       input + "invalid output buffer size 0"},
      {"input not registered", [](Valid& v) { v.g->sourceName = "nope"; },
       input + "get input implementation: input: nope is not registered"},
      {"input init fails", [](Valid& v) { v.g->fail_init = true; },
       input + "init input implementation: g: bad input config"},
      {"input factory fails", [](Valid& v) { v.g->sourceName = "unclonable"; },
       input + "clone input: no client for this node"},
      {"transform without name", [](Valid& v) { v.t->name = ""; },
       transform + "transform name is required"},
      {"transform without source", [](Valid& v) { v.t->sourceName = ""; },
       transform + "transform source name is required"},
      {"transform with 0 threads", [](Valid& v) { v.t->threads = 0; },
       transform + "invalid number of threads 0"},
      {"transform with more threads than it can start", [](Valid& v) { v.t->threads = 1025; },
       transform + "invalid number of threads 1025"},
      {"transform with 0 buffer", [](Valid& v) { v.t->outputBufferSize = 0; },
       transform + "invalid output buffer size 0"},
      {"transform without inputs", [](Valid& v) { v.t->inputs.clear(); },
       transform + "no input provided"},
      {"transform not registered", [](Valid& v) { v.t->sourceName = "nope"; },
       transform + "get transform implementation: transform: nope is not registered"},
      {"transform init fails",
       [](Valid& v) {
         // The source changes together with the flag, since the failure is expected from the
         // transform registered as "odd_fails" and not from "filter".
         v.t->sourceName = "odd_fails";
         v.t->fail_init = true;
       },
       transform + "init transform implementation: bad transform config"},
      {"sink without name", [](Valid& v) { v.s->name = ""; }, sink + "must specify sink name"},
      {"sink without inputs", [](Valid& v) { v.s->inputs.clear(); }, sink + "'s' has no inputs"},
      {"sink with 0 threads", [](Valid& v) { v.s->threads = 0; },
       sink + "'s' invalid number of threads 0"},
      {"sink with more threads than it can start", [](Valid& v) { v.s->threads = 1'000'000; },
       sink + "'s' invalid number of threads 1000000"},
      {"sink without source", [](Valid& v) { v.s->sourceName = ""; },
       sink + "get sink implementation: sink:  is not registered"},
      {"sink init fails", [](Valid& v) { v.s->fail_init = true; },
       sink + "init sink implementation: bad sink config"},
      {"a transform feeding on itself", [](Valid& v) { v.t->inputs.push_back("t"); },
       "init pipeliner: create pipeline 'p': transforms form a cycle: t -> t"},
      {"two transforms feeding each other",
       [](Valid& v) {
         // With u reading t and t reading u, the walk reported is t -> u -> t. Keeping g among t's
         // inputs shows that a real source does not excuse the cycle.
         auto u = Transform("u", "filter", {"t"});
         v.t->inputs = {"g", "u"};
         v.extra.push_back(u);
       },
       "init pipeliner: create pipeline 'p': transforms form a cycle: t -> u -> t"},
      {"sinks are built before generators",
       [](Valid& v) {
         // Two nodes are broken at once and only the sink's error comes back, which shows that
         // sinks are built first and that creation stops there.
         v.g->name = "";
         v.s->threads = 0;
       },
       sink + "'s' invalid number of threads 0"},
  };
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  // This factory fails before any component exists, which is a different path from a component
  // whose init fails: the message begins with "clone input".
  registry.RegisterGenerator("unclonable", []() -> Result<std::unique_ptr<GeneratorComponent>> {
    return Err("no client for this node");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in each round, so damage done by one case cannot reach the next.
    Valid valid;
    c.breaks(valid);
    // Declared before the runtime, so it is destroyed after it and the console file outlives
    // whatever writes to it.
    CapturedConsole console;
    auto runtime = Runtime::Create(OnePipeline(valid.Pipeline()), registry,
                                   RuntimeOptions{.console = console.File()});
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error().message(), c.want);
  }
}

TEST(RuntimeCreate, RefusesRuntimeSettingsItCannotHonour) {
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> change;
    // Only the start is compared, because the rest of a message may come from a library, as with
    // the log level.
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"a migration whose directory is missing",
       [](config::Settings& s) {
         s.migrations = std::vector<config::Migration>{{.path = "/no/such/migrations"}};
       },
       "migration: read migrations directory '/no/such/migrations': No such file or directory"},
      {"an unknown log level", [](config::Settings& s) { s.logger.logLevel = "loud"; },
       "init logger: parse log level: "},
  };
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No pipeline is added, so an error can only come from the settings.
    config::Root root;
    root.settings = TestSettings();
    c.change(root.settings);
    auto runtime = Runtime::Create(root, registry);
    ASSERT_FALSE(runtime.has_value());
    EXPECT_EQ(runtime.error().message().rfind(c.want_prefix, 0), 0u) << runtime.error().message();
  }
}

TEST(RuntimeCreate, GivesEachNodeItsLoggerBeforeInit) {
  auto recorder = std::make_shared<Recorder>();
  auto registry = NewTestRegistry(recorder);
  CapturedConsole console;
  Valid valid;
  // The runtime is created but not run, so the log line checked below must have been written
  // during creation, with the node's logger already in place.
  auto runtime = Runtime::Create(OnePipeline(valid.Pipeline()), registry,
                                 RuntimeOptions{.console = console.File()});
  ASSERT_TRUE(runtime.has_value()) << runtime.error().message();
  // The test input logs "init" from its Init, through the logger it was handed.
  EXPECT_TRUE(console.Contains(
      {R"("message":"init")", R"("source":"list")", R"("type":"input")", R"("lane_name":"g")"}))
      << ::testing::PrintToString(console.Lines());
}

TEST(ComponentRegistry, ReRegisteringASourceNameReplacesTheEntry) {
  auto registry = NewRegistryWithBuiltins();
  auto builtin = registry.Transform("filter");
  // Makes sure the name is taken beforehand; otherwise the registration below would be a plain
  // addition and not a replacement.
  ASSERT_TRUE(builtin.has_value());
  bool replaced_called = false;
  registry.RegisterTransform("filter", [&]() -> Result<std::unique_ptr<TransformComponent>> {
    replaced_called = true;
    return Err("the agent's filter");
  });
  auto factory = registry.Transform("filter");
  ASSERT_TRUE(factory.has_value());
  // A successful lookup does not tell which factory was found, so it is called: the flag and the
  // error text both identify the new one.
  auto made = (*factory)();
  EXPECT_TRUE(replaced_called);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().message(), "the agent's filter");
  // Replacing one transform leaves the other built-in entries in place.
  EXPECT_TRUE(registry.Sink("console").has_value());
  // Each kind of component has its own set of names, so "console" is known as a sink and unknown
  // as an input.
  EXPECT_EQ(registry.Generator("console").error().message(), "input: console is not registered");
}

}  // namespace
}  // namespace agent::runtime::testing
