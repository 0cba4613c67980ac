// The NAD sink against the sandbox's NAD emulator: what its Init refuses, how it answers each
// batch, what it logs, counts and traces, and that no credential reaches its log.

#include "components/sinks/nad/nad_sink.h"

#include <gtest/gtest.h>

#include <sstream>

#include "components/sinks/csv/csv_sink_cfg.h"
#include "config/shared_records.h"
#include "domain/feed_indicator.h"
#include "json/json.h"
#include "message/message.h"
#include "support/capture_writer.h"
#include "support/deliver.h"
#include "support/nad_emulator.h"
#include "support/temp_dir.h"
#include "tools/metrics/registry.h"

namespace agent::components {
namespace {

using agent::testing::Answer;
using agent::testing::CaptureWriter;
using agent::testing::Deliver;
using agent::testing::NADEmulator;

constexpr const char* kToken = "nad-t0ken-value";

sandbox::Credentials EmulatorCredentials() {
  sandbox::Credentials credentials;
  credentials.token = kToken;
  return credentials;
}

components::NADSinkCfg Config(const std::string& address, const std::string& name) {
  components::NADSinkCfg cfg;
  cfg.name = name;
  cfg.sourceName = "nad_sink";
  cfg.inputs = {"replay"};
  cfg.server.address = address;
  cfg.server.credentials = config::JwtAuth{kToken};
  cfg.server.retries = 0;
  cfg.color = "orange";
  cfg.type = "dn";
  cfg.externalKey = "dev-blocklist";
  return cfg;
}

json::List Records(std::string_view json_list) {
  auto parsed = json::Parse(json_list);
  EXPECT_TRUE(parsed && parsed->IsList()) << json_list;
  return parsed && parsed->IsList() ? *parsed->AsList() : json::List{};
}

/// The "api_indicators_total" count of `initiator`; -1 when it has no series.
double Processed(const std::string& initiator) {
  std::istringstream text(metrics::DefaultRegistry().Render());
  const std::string series =
      "api_indicators_total{api=\"nad_api\",initiator=\"" + initiator + "\"} ";
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(series)) return std::stod(line.substr(series.size()));
  }
  return -1;
}

class NADSinkTest : public ::testing::Test {
 protected:
  /// A sink initialised with `cfg`, logging into log_.
  std::unique_ptr<NADSink> NewSink(const components::NADSinkCfg& cfg) {
    auto sink = std::make_unique<NADSink>(dumps_.path());
    sink->SetLogger(log::Logger(log_, log::Level::Debug));
    auto init = sink->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return sink;
  }

  /// The debug lines the sink's traces wrote: one per batch, with one field per timed step.
  std::vector<CaptureWriter::Line> TraceLines() const {
    std::vector<CaptureWriter::Line> out;
    for (const auto& line : log_->Lines()) {
      if (line.level == log::Level::Debug && line.message.empty()) out.push_back(line);
    }
    return out;
  }

  NADEmulator nad_{EmulatorCredentials()};
  agent::testing::TempDir dumps_;
  std::shared_ptr<CaptureWriter> log_ = std::make_shared<CaptureWriter>();
};

TEST_F(NADSinkTest, InitRefusesWhatCannotMakeAListOrReachIt) {
  struct Case {
    std::string name;
    std::function<void(components::NADSinkCfg&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown colour", [](auto& c) { c.color = "purple"; },
       "invalid domain.NADColor value: 'purple'"},
      {"colour in capitals", [](auto& c) { c.color = "Orange"; },
       "invalid domain.NADColor value: 'Orange'"},
      {"type in capitals", [](auto& c) { c.type = "IP"; }, "invalid domain.NADType value: 'IP'"},
      {"the schema's default key", [](auto& c) { c.externalKey = ""; },
       "nad list external key is empty"},
      {"a key with a slash", [](auto& c) { c.externalKey = "../replists"; },
       "nad list external key \"../replists\" is not one NAD takes"},
      {"a key with a question mark", [](auto& c) { c.externalKey = "list?x=1"; },
       "nad list external key \"list?x=1\" is not one NAD takes"},
      {"no address", [](auto& c) { c.server.address = ""; }, "invalid api address"},
      {"a bad token", [](auto& c) { c.server.credentials = config::JwtAuth{"a b c"}; },
       "invalid token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    components::NADSinkCfg cfg = Config(nad_.Address(), "nad");
    c.change(cfg);
    NADSink sink(dumps_.path());
    auto init = sink.Init(cfg);
    ASSERT_FALSE(init);
    EXPECT_TRUE(init.error().message().starts_with(c.error)) << init.error().message();
  }
  NADSink sink(dumps_.path());
  components::CSVSinkCfg other;
  EXPECT_EQ(sink.Init(other).error().message(),
            "type assertion failed: expected agent.NADSink, got agent.CSVSink");
  EXPECT_TRUE(nad_.Exchanges().empty());
}

// The key stands in the list's paths and is also its name. A key NAD refuses would pass the start
// and then fail every batch, each resent for ever; so the sink takes exactly the keys with which
// NAD makes the list and fills it.
TEST_F(NADSinkTest, TakesAtStartExactlyTheKeysNADTakes) {
  const std::vector<std::string> keys = {
      "dev-blocklist", "Team_1-x", "0",        "dev list", "tab\tkey", "back\\slash",
      "caf\xc3\xa9",   "a.b",      "semi;col", "quote\"",  "plus+",    "dev-blocklist\n"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    components::NADSinkCfg cfg = Config(nad_.Address(), "nad");
    cfg.externalKey = key;
    NADSink sink(dumps_.path());
    sink.SetLogger(log::Logger(log_, log::Level::Debug));
    const Status init = sink.Init(cfg);
    if (!init) {
      EXPECT_NE(init.error().message().find("\"" + key + "\""), std::string::npos)
          << init.error().message();
      continue;
    }
    const Answer ack = Deliver(sink, Records(R"([{"value":"10.0.0.1","action":"CREATE"}])"));
    EXPECT_TRUE(ack.done) << "a key the sink took at start, NAD refused: " << ack.error;
  }
}

// A batch becomes one lookup, the creation of the missing list with the configured colour code
// and type, one addition and one removal; it is acknowledged, and its records counted.
TEST_F(NADSinkTest, DeliversABatchAndCountsItsRecords) {
  auto sink = NewSink(Config(nad_.Address(), "nad_delivers"));
  const Answer ack = Deliver(
      *sink,
      Records(R"([{"value":"a.example","action":"create"},{"value":"b.example","action":"CREATE"},
                         {"value":"c.example","action":"update"},{"value":"d.example","action":"DELETE"}])"));
  EXPECT_TRUE(ack.done) << ack.error;
  const auto exchanges = nad_.Exchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[1].body,
            R"({"color":"7","external_key":"dev-blocklist","name":"dev-blocklist","type":"dn"})");
  EXPECT_EQ(nad_.Values("dev-blocklist"),
            (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_EQ(Processed("nad_delivers"), 4);

  // An empty batch is delivered too, and counts nothing.
  EXPECT_TRUE(Deliver(*sink, json::List{}).done);
  EXPECT_EQ(Processed("nad_delivers"), 4);
  EXPECT_TRUE(log_->WithMessage("send indicators").empty());
}

// One debug line per batch: the sink's own time and one field per request it made (the lookup,
// the addition, the removal); a batch without removals makes no removal request and has none.
TEST_F(NADSinkTest, TracesEachBatchWithOneFieldPerRequest) {
  nad_.Seed(R"({"name":"dev-blocklist","external_key":"dev-blocklist","color":"7","type":"dn"})");
  auto sink = NewSink(Config(nad_.Address(), "nad_traces"));
  ASSERT_TRUE(Deliver(*sink, Records(R"([{"value":"a.example","action":"CREATE"},
                                         {"value":"b.example","action":"DELETE"}])"))
                  .done);
  ASSERT_TRUE(Deliver(*sink, Records(R"([{"value":"c.example","action":"CREATE"}])")).done);
  const auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  std::vector<std::string> first;
  for (const auto& [key, value] : lines[0].fields) first.push_back(key);
  ASSERT_EQ(first.size(), 4u);
  for (const char* step : {"NADSink.Sink", "GetLists", "CreateIndicators", "DeleteIndicators"}) {
    EXPECT_EQ(std::count_if(first.begin(), first.end(),
                            [&](const std::string& key) { return key.ends_with(step); }),
              1)
        << step;
  }
  EXPECT_EQ(lines[1].fields.size(), 3u);
}

// A batch that cannot be delivered is answered as failed with the reason its indicators are
// recorded with; nothing is counted, and the token the sink sends shows nowhere.
TEST_F(NADSinkTest, ABatchNADOrItsRecordsRefuseFailsWithTheReason) {
  struct Case {
    std::string name;
    std::string fault;
    std::string records;
    std::string error;
    std::vector<std::string> operations;
  };
  const std::vector<Case> cases = {
      {"a numeric value",
       "",
       R"([{"value":"a.example","action":"CREATE"},{"value":12,"action":"CREATE"}])",
       "record 1: missing indicator value",
       {"search"}},
      {"no action",
       "",
       R"([{"value":"a.example"}])",
       "record 0: missing indicator action",
       {"search"}},
      {"NAD unavailable",
       R"({"operation":"bulk","status":503,"body":"none"})",
       R"([{"value":"a.example","action":"CREATE"}])",
       "503 Service Unavailable",
       {"search", "bulk"}},
      {"the removal failing after the addition",
       R"({"operation":"delete","status":500,"text":"database is locked"})",
       R"([{"value":"a.example","action":"CREATE"},{"value":"b.example","action":"DELETE"}])",
       "500 Internal Server Error: database is locked",
       {"search", "bulk", "delete"}},
  };
  nad_.Seed(R"({"name":"dev-blocklist","external_key":"dev-blocklist","color":"7","type":"dn"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string initiator = "nad_fails_" + std::to_string(&c - cases.data());
    auto sink = NewSink(Config(nad_.Address(), initiator));
    nad_.ClearFaults();
    if (!c.fault.empty()) nad_.Fault(c.fault);
    nad_.ClearExchanges();
    const auto logged = log_->WithMessage("send indicators").size();

    const Answer ack = Deliver(*sink, Records(c.records));
    EXPECT_FALSE(ack.done);
    EXPECT_EQ(ack.error, c.error);
    EXPECT_EQ(nad_.Operations(), c.operations);
    const auto lines = log_->WithMessage("send indicators");
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_EQ(lines.back().level, log::Level::Error);
    EXPECT_EQ(lines.back().Text("error"), c.error);
    EXPECT_EQ(Processed(initiator), -1);
  }
  for (const auto& line : log_->Lines()) {
    for (const auto& [key, value] : line.fields) {
      EXPECT_EQ(line.Text(key).find(kToken), std::string::npos) << key;
    }
  }
}

// Without an envelope of record maps there is nothing to deliver: no request is made, and an
// envelope of another batch type is answered as failed at once.
TEST_F(NADSinkTest, AValueThatIsNoEnvelopeOfRecordsSendsNothing) {
  auto sink = NewSink(Config(nad_.Address(), "nad_parse"));
  auto bare = sink->Sink(runtime::Payload::Make(Records(R"([{"value":"a","action":"CREATE"}])")));
  ASSERT_FALSE(bare);
  const Answer typed = Deliver(*sink, std::vector<domain::FeedIndicator>{});
  EXPECT_FALSE(typed.done);
  EXPECT_NE(typed.error.find("type assertion failed"), std::string::npos) << typed.error;

  const auto lines = log_->WithMessage("parse message");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text("error"), bare.error().message());
  EXPECT_TRUE(nad_.Exchanges().empty());
}

}  // namespace
}  // namespace agent::components
