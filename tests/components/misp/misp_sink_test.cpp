// The MISP sink as the runtime drives it: built from its registration, initialised from its
// configuration, handed envelopes; delivering to the sandbox's MISP emulator.

#include "components/sinks/misp/misp_sink.h"

#include <gtest/gtest.h>

#include "components/sinks/csv/csv_sink_cfg.h"
#include "message/message.h"
#include "runtime/component_registry.h"
#include "support/capture_writer.h"
#include "support/deliver.h"
#include "support/misp_emulator.h"
#include "tools/metrics/registry.h"

namespace agent::components {
namespace {

using agent::testing::Answer;
using agent::testing::Deliver;
using agent::testing::MispEmulator;

// Reads one series from the rendered text of the process-wide metrics registry, or nothing when
// the series is absent. The newline put in front lets the first line match like the others, and
// the newline and space around the name keep a longer name from matching. The value starts after
// both: for series "a" in "\na 2\n" the match is at 0 and the number at 0 + 1 + 2 = 3.
std::optional<double> Sample(const std::string& series) {
  const std::string text = "\n" + metrics::DefaultRegistry().Render();
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at + series.size() + 2));
}

// A record the sink accepts as it stands. Only the id and value vary, so a test that needs a bad
// record changes one field and knows that field caused the failure.
json::Value Indicator(const char* id, const char* value) {
  return json::Map{{"id", id},
                   {"action", "create"},
                   {"type", "ipv4"},
                   {"value", value},
                   {"zone", "suspicious"},
                   {"first_seen", "2024-03-05T14:07:09Z"},
                   {"last_seen", "2024-03-05T14:07:09Z"},
                   {"feed_names", json::List{"Botnets"}},
                   {"info", "ipv4 indicator"}};
}

// Each test gets its own emulator and captured log, but the metrics registry is shared by the
// whole process. Each sink therefore needs a name no other test uses, or the counts of one test
// would show up in another.
class MISPSinkTest : public ::testing::Test {
 protected:
  /// The sink as the registry builds it, initialised with `cfg`.
  std::unique_ptr<runtime::SinkComponent> NewSink(const components::MispSinkCfg& cfg) {
    // The registry and factory end with this function while the sink lives on in the test, so the
    // sink must not refer back to them.
    runtime::ComponentRegistry registry;
    registry.Register(MISPSinkDeclaration(), {});
    auto factory = registry.Sink(kMISPSinkSourceName);
    EXPECT_TRUE(factory) << factory.error().message();
    auto sink = (*factory)();
    EXPECT_TRUE(sink) << sink.error().message();
    (*sink)->SetLogger(log::Logger(log_, log::Level::Debug));
    // Runs after SetLogger, so anything logged during initialisation is captured too.
    auto init = (*sink)->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return *std::move(sink);
  }

  components::MispSinkCfg Config(const MispEmulator& misp, std::string name) const {
    components::MispSinkCfg cfg;
    cfg.name = std::move(name);
    cfg.sourceName = "misp_sink";
    cfg.server = misp.Server();
    cfg.feedTagPrefix = "feed";
    return cfg;
  }

  // The count as text, where "none" means the series does not exist, which differs from a count of
  // zero. The cast to int makes 2.0 read "2"; converting the double directly would give
  // "2.000000".
  static std::string Processed(const std::string& name) {
    const auto n = Sample("api_indicators_total{api=\"misp_api\",initiator=\"" + name + "\"}");
    return n ? std::to_string(static_cast<int>(*n)) : "none";
  }

  MispEmulator misp_;
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

TEST_F(MISPSinkTest, InitSendsNothingAndABatchThatAppliesIsDoneAndCounted) {
  auto sink = NewSink(Config(misp_, "misp_applied"));
  EXPECT_TRUE(misp_.Exchanges().empty()) << "Init makes no exchange";

  const Answer ack =
      Deliver(*sink, {Indicator("0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d", "10.0.0.1"),
                      Indicator("1c4b9d4f-6a7e-4d2b-8f3c-8e9a0b1c2d3e", "10.0.0.2")});
  EXPECT_TRUE(ack.done) << ack.error;
  EXPECT_EQ(Processed("misp_applied"), "2");
  EXPECT_EQ(*misp_.Summary().Find("events")->AsNumber(), 2);
  // Every request was made on behalf of the sink: its trace holds one event per exchange.
  const auto traces = log_->WithMessage("");
  // Trace entries are logged with an empty message, so searching for "" finds them; the last one
  // belongs to the batch just delivered.
  ASSERT_FALSE(traces.empty());
  EXPECT_EQ(traces.back().fields.count("components.MISPSink.Sink"), 1u);
  EXPECT_EQ(traces.back().fields.count("rest.MISPAPIClient.CreateEvent"), 1u);
  EXPECT_EQ(traces.back().fields.count("rest.MISPAPIClient.AttachTagToEvent"), 1u);
}

TEST_F(MISPSinkTest, AFailedBatchIsFailedWithTheFirstErrorAndNotCounted) {
  auto sink = NewSink(Config(misp_, "misp_failed"));
  json::Value bad = Indicator("0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d", "10.0.0.1");
  // Changed in place, so the zone is the only invalid part. The bad record goes first and a valid
  // one second: an empty exchange list then shows that the batch stopped at the first error.
  bad.AsMap()->Set("zone", "RED");
  const Answer ack =
      Deliver(*sink, {bad, Indicator("1c4b9d4f-6a7e-4d2b-8f3c-8e9a0b1c2d3e", "1.2.3.4")});
  EXPECT_FALSE(ack.done);
  EXPECT_EQ(ack.error, "invalid domain.IoCZone value: 'RED'");
  EXPECT_EQ(Processed("misp_failed"), "none");
  EXPECT_TRUE(misp_.Exchanges().empty()) << "the records after it are not attempted";
  const auto logged = log_->WithMessage("send indicators");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].Text("error"), ack.error);

  // MISP down: the same, with MISP's error.
  misp_.Fault(R"({"kind":"status","status":503,"path":"/"})");
  // Uses the same sink again, which must still work after a failed batch. This valid record does
  // reach the server, so the check for no exchanges has to come before it.
  const Answer down =
      Deliver(*sink, {Indicator("1c4b9d4f-6a7e-4d2b-8f3c-8e9a0b1c2d3e", "1.2.3.4")});
  EXPECT_FALSE(down.done);
  EXPECT_NE(down.error.find("Service Unavailable"), std::string::npos) << down.error;
}

TEST_F(MISPSinkTest, AnEmptyBatchIsDoneWithoutAnyExchange) {
  auto sink = NewSink(Config(misp_, "misp_empty"));
  const Answer ack = Deliver(*sink, {});
  EXPECT_TRUE(ack.done) << ack.error;
  EXPECT_TRUE(misp_.Exchanges().empty());
  // An empty batch does not even create the series, so the result is "none" and not "0".
  EXPECT_EQ(Processed("misp_empty"), "none");
}

TEST_F(MISPSinkTest, AValueThatIsNoEnvelopeIsRefusedWithoutAnswer) {
  auto sink = NewSink(Config(misp_, "misp_refused"));
  // A bare list brings no queues to answer on, so the refusal can show only in the returned status
  // and in the log.
  const Status result = sink->Sink(runtime::Payload::Make(json::List{}));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("type assertion failed: expected"))
      << result.error().message();
  EXPECT_EQ(log_->WithMessage("parse message").size(), 1u);
  EXPECT_TRUE(misp_.Exchanges().empty());
}

TEST_F(MISPSinkTest, InitRefusesAnotherClassAndUnusableServerSettings) {
  runtime::ComponentRegistry registry;
  registry.Register(MISPSinkDeclaration(), {});
  // Built by hand because NewSink expects Init to succeed. The same sink takes both bad
  // configurations in turn: a refused Init must leave it able to run Init again and reach the
  // address check.
  auto sink = *(*registry.Sink(kMISPSinkSourceName))();
  components::CSVSinkCfg other;
  EXPECT_TRUE(sink->Init(other).error().message().starts_with("type assertion failed"));
  components::MispSinkCfg cfg = Config(misp_, "misp_bad");
  cfg.server.address = "";
  EXPECT_EQ(sink->Init(cfg).error().message(), "invalid api address");
}

// Each node has its own service and client: two MISP sinks deliver to their own servers with
// their own tag prefixes.
TEST_F(MISPSinkTest, TwoSinksKeepTheirOwnServersAndTags) {
  // Declared before the sinks, so it is destroyed after the one that delivers to it.
  MispEmulator second;
  components::MispSinkCfg other = Config(second, "misp_second");
  other.feedTagPrefix = "source";
  auto first_sink = NewSink(Config(misp_, "misp_first"));
  auto second_sink = NewSink(other);
  // The same id goes to both servers. If the sinks shared a client, one emulator would lack its
  // event; if they shared a prefix, one tag would be wrong.
  const char* id = "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d";
  ASSERT_TRUE(Deliver(*first_sink, {Indicator(id, "10.0.0.1")}).done);
  ASSERT_TRUE(Deliver(*second_sink, {Indicator(id, "10.0.0.1")}).done);
  const json::Value first_event = misp_.Event(id);
  const json::Value second_event = second.Event(id);
  // A tag is the sink's prefix, an equals sign and the feed name, so "feed" and "Botnets" give
  // "feed=Botnets".
  EXPECT_EQ(MispEmulator::Text(first_event.Find("Tag")->AsList()->at(0), "name"), "feed=Botnets");
  EXPECT_EQ(MispEmulator::Text(second_event.Find("Tag")->AsList()->at(0), "name"),
            "source=Botnets");
}

}  // namespace
}  // namespace agent::components
