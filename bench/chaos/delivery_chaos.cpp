// The delivery chaos run: the built sandbox plays the platform, NAD, CyberTrace, MISP and a Kafka
// broker, each answering with random faults (5xx with and without a body, answers slower than the
// agent's time-out, HTML pages in the service's place, answers made by the service and then cut
// off, truncated, unwrapped or spoiled, CyberTrace accepting requests in part, the broker going
// down and up), while the platform's data keeps changing (indicators added, changed and deleted)
// and the built agent downloads, replays into the four targets with two sink threads each, and is
// killed with SIGKILL at random moments and started again. When the time is up the faults stop, the
// recorded failures are made due, the agent catches up and stops, and the run checks and prints:
//
// - the NAD list holds exactly the values of the stored indicators that are not deleted;
// - the CyberTrace supplier holds exactly the same values;
// - MISP holds one event per stored indicator (FILE indicators aside), with one main attribute
//   holding the indicator's stored value;
// - every stored indicator reached the Kafka topic at least once;
// - PRAGMA integrity_check of the database is "ok", and no file under workdir/ holds either
//   credential.
//
//   delivery_chaos [--seconds 300] [--seed 1] [--indicators 3000]
//
// `ctest -R delivery_chaos_ci` runs it for 60 seconds.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chaos_run.h"
#include "domain/enums.h"
#include "e2e/hostile/hostile_fixture.h"
#include "json/json.h"
#include "service/misp_values.h"
#include "support/download_pipeline.h"

namespace agent::testing {
namespace {

constexpr std::string_view kToken = "e2e-token";
constexpr std::string_view kMispKey = "e2e-misp-key-40c1b2";
constexpr std::string_view kListKey = "chaos-blocklist";
constexpr std::string_view kSupplier = "chaos-feed";
constexpr std::string_view kTopic = "indicators";
constexpr const char* kReplays[] = {"nad_replay", "ct_replay", "misp_replay", "kafka_replay"};

class DeliveryChaos : public HostileE2E {
 protected:
  std::string DeliveryConfig(const std::string& bootstrap) const {
    return fmt::format(
        R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local sandbox = new agent.ServerCfg {{
  address = "http://127.0.0.1:{port}"
  credentials = new agent.JwtAuth {{ token = "{token}" }}
  retries = 0
  timeout = 5.s
}}

/// The replay of the store into one target, and the resend of what that target refused.
local function replayAndResend(target: String) = new Listing {{
  new agent.FeedsDBGenerator {{ name = "\(target)_replay"; schedule {{ interval = 1.s }} }}
  new agent.FeedsFailedDBGenerator {{
    name = "\(target)_resend"; feedGenName = "\(target)_replay"; schedule {{ interval = 1.s }}
  }}
}}

pipelines {{
{download}  new {{
    name = "nad"
    inputs = replayAndResend("nad")
    sinks {{
      new agent.NADSink {{
        name = "nad_list"
        inputs {{ "nad_replay"; "nad_resend" }}
        threads = 2
        server = sandbox
        color = "black"
        type = "ip"
        externalKey = "{list}"
      }}
    }}
  }}
  new {{
    name = "cybertrace"
    inputs = replayAndResend("ct")
    sinks {{
      new agent.CyberTraceSink {{
        name = "ct_supplier"
        inputs {{ "ct_replay"; "ct_resend" }}
        threads = 2
        server = sandbox
        supplier = "{supplier}"
        columns {{ "zone" }}
      }}
    }}
  }}
  new {{
    name = "misp"
    inputs = replayAndResend("misp")
    transforms {{
      new agent.Mapper {{
        name = "to_misp"
        inputs {{ "misp_replay"; "misp_resend" }}
        jsonpath {{
          ["id"] = "$.id"; ["action"] = "$.action"; ["type"] = "$.type"; ["value"] = "$.value"
          ["zone"] = "$.zone"; ["first_seen"] = "$.first_seen"; ["last_seen"] = "$.last_seen"
        }}
        rules {{ ["info"] = #"lower(type) + " " + value"# }}
      }}
    }}
    sinks {{
      new agent.MispSink {{
        name = "misp_events"
        inputs {{ "to_misp" }}
        threads = 2
        server {{
          address = "http://127.0.0.1:{port}"
          credentials = new agent.HeaderAuth {{ name = "Authorization"; value = "{misp_key}" }}
          retries = 0
          timeout = 5.s
        }}
      }}
    }}
  }}
  new {{
    name = "kafka"
    inputs = replayAndResend("kafka")
    sinks {{
      new agent.KafkaSink {{
        name = "topic"
        inputs {{ "kafka_replay"; "kafka_resend" }}
        threads = 2
        kafka {{ common {{ brokers {{ "{bootstrap}" }}; topics {{ "{topic}" }} }}; lingerMs = 1.ms }}
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info"; logFormat = "json" }}; gracefulShutdownDelay = 100.ms }}
)",
        fmt::arg(
            "download",
            DownloadPipelinePkl({
                .server = "= sandbox",
                .filter =
                    R"(fields { "id"; "type"; "value"; "zone"; "updated_at"; "first_seen"; "last_seen" }; pagination { limit = 500 })",
            })),
        fmt::arg("port", sandbox_->port()), fmt::arg("token", kToken), fmt::arg("list", kListKey),
        fmt::arg("supplier", kSupplier), fmt::arg("bootstrap", bootstrap),
        fmt::arg("topic", kTopic), fmt::arg("misp_key", kMispKey));
  }

  void StartDeliveringAgent(const std::string& bootstrap) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "agent.pkl", DeliveryConfig(bootstrap));
    agent_ = std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = Workdir()});
    ASSERT_TRUE(agent_->started());
  }

  json::Value ControlJSON(const std::string& method, const std::string& path,
                          const std::string& body = "") {
    auto parsed = json::Parse(Control(method, path, body));
    return parsed ? *parsed : json::Value();
  }

  /// The rows of a one-column query of the agent's database.
  std::set<std::string> RowSet(const std::string& sql) {
    const std::vector<std::string> rows = Db().Rows(sql);
    return {rows.begin(), rows.end()};
  }

  /// The values of stored indicators whose last change is not a deletion: what the list and the
  /// supplier must hold.
  std::set<std::string> WantedValues() {
    return RowSet(
        "SELECT json_extract(body, '$.value') FROM feeds "
        "WHERE upper(json_extract(body, '$.action')) <> 'DELETE'");
  }

  /// Values of a deleted and of a live indicator at once, for which no state is right.
  std::set<std::string> TwoFates() {
    return RowSet(
        "SELECT json_extract(body, '$.value') FROM feeds GROUP BY 1 HAVING "
        "count(DISTINCT upper(json_extract(body, '$.action')) = 'DELETE') > 1");
  }

  std::set<std::string> ListValues() {
    std::set<std::string> values;
    const json::Value list = ControlJSON("GET", fmt::format("/_control/nad/lists/{}", kListKey));
    if (const json::Value* items = list.Find("values"); items != nullptr && items->IsList()) {
      for (const json::Value& v : *items->AsList()) values.insert(*v.AsString());
    }
    return values;
  }

  std::set<std::string> SupplierValues() {
    std::set<std::string> values;
    const json::Value supplier =
        ControlJSON("GET", fmt::format("/_control/cybertrace/suppliers/{}", kSupplier));
    if (const json::Value* items = supplier.Find("indicators");
        items != nullptr && items->IsList()) {
      for (const json::Value& i : *items->AsList()) values.insert(*i.Find("indicator")->AsString());
    }
    return values;
  }

  /// Event UUID -> the values of its live main attribute (the one sharing the event's UUID).
  std::map<std::string, std::vector<std::string>> MispEvents() {
    std::map<std::string, std::vector<std::string>> events;
    const json::Value all = ControlJSON("GET", "/_control/misp/events");
    const json::Value* list = all.Find("events");
    if (list == nullptr || !list->IsList()) return events;
    for (const json::Value& event : *list->AsList()) {
      const std::string uuid = LowerCase(*event.Find("uuid")->AsString());
      std::vector<std::string>& mains = events[uuid];
      const json::Value* attributes = event.Find("Attribute");
      if (attributes == nullptr || !attributes->IsList()) continue;
      for (const json::Value& attribute : *attributes->AsList()) {
        if (*attribute.Find("deleted")->AsBool() ||
            LowerCase(*attribute.Find("uuid")->AsString()) != uuid) {
          continue;
        }
        mains.push_back(*attribute.Find("value")->AsString());
      }
    }
    return events;
  }

  /// Stored id -> the value, as MISP stores it, of every indicator MISP takes (FILE indicators
  /// have no event).
  std::map<std::string, std::vector<std::string>> WantedEvents() {
    std::map<std::string, std::vector<std::string>> wanted;
    constexpr char kUnit = '\x1f';
    for (const std::string& row : Db().Rows(
             "SELECT lower(id) || char(31) || upper(json_extract(body, '$.type')) || char(31) || "
             "json_extract(body, '$.value') FROM feeds")) {
      const auto first = row.find(kUnit);
      const auto second = row.find(kUnit, first + 1);
      const auto type = domain::NewIoCType(row.substr(first + 1, second - first - 1));
      const auto misp_type = type ? domain::MISPAttributeType(*type) : std::nullopt;
      if (!misp_type) continue;
      wanted[row.substr(0, first)] = {service::StoredMISPValue(*misp_type, row.substr(second + 1))};
    }
    return wanted;
  }

  /// The keys (indicator ids, lower case) of every message published so far. The topic is read
  /// on from where the last call stopped: the mock broker keeps only its newest few megabytes,
  /// so a long run is read back as it goes (a read of dropped messages fails the test).
  const std::set<std::string>& Published() {
    for (;;) {
      const json::Value page =
          ControlJSON("GET", fmt::format("/_control/kafka/topics/{}/messages?offset={}&limit=5000",
                                         kTopic, next_offset_));
      const json::Value* messages = page.Find("messages");
      if (messages == nullptr || !messages->IsList() || messages->AsList()->empty()) {
        return published_;
      }
      for (const json::Value& message : *messages->AsList()) {
        if (const json::Value* key = message.Find("key"); key != nullptr && key->IsString()) {
          published_.insert(LowerCase(*key->AsString()));
        }
      }
      next_offset_ = static_cast<std::int64_t>(*page.Find("next_offset")->AsNumber());
    }
  }

  std::set<std::string> StoredIds() { return RowSet("SELECT lower(id) FROM feeds"); }

  /// True once a download found nothing new, every target's cursor passed the newest stored
  /// indicator and no failure waits to be resent.
  bool EveryTargetCaughtUp() {
    if (!HasDatabase() || !Logged("no feeds received from api")) return false;
    for (const char* replay : kReplays) {
      if (Db().One(fmt::format("SELECT count(*) FROM sink_states WHERE name = '{}' AND \"from\" >= "
                               "(SELECT coalesce(max(updated_at), 0) FROM feeds)",
                               replay)) != "1") {
        return false;
      }
    }
    return Count("SELECT count(*) FROM sink_errors WHERE sent = 0") == 0;
  }

  std::set<std::string> published_;
  std::int64_t next_offset_ = 0;
};

TEST_F(DeliveryChaos, EveryTargetEndsInStepWithTheStoreWhateverItAnswersAndHoweverTheAgentDies) {
  const ChaosOptions& options = RunOptions();
  std::mt19937 random(options.seed);
  StartSandbox(options.indicators,
               {"--seed", std::to_string(options.seed), "--header", fmt::format(":{}", kMispKey)});
  const json::Value broker = ControlJSON("GET", "/_control/kafka");
  ASSERT_NE(broker.Find("bootstrap"), nullptr);
  const std::string bootstrap = *broker.Find("bootstrap")->AsString();

  // Rules are tried in order; the 6-second latency is past the agent's 5-second time-out.
  std::string rules = R"({"kind": "status", "status": 503, "rate": 0.1, "path": "/api/v2/feeds"})";
  // NAD and CyberTrace take a batch in two or three requests, MISP in some 700 (seven per
  // indicator), so MISP's requests meet faults a hundred times less often.
  for (const auto& [path, share] : {std::pair{"/api/v2/replists", 1.0},
                                    {"/api/1.1/suppliers", 1.0},
                                    {"/events", 0.01},
                                    {"/attributes", 0.01}}) {
    rules += fmt::format(R"(,
      {{"kind": "latency", "latency_ms": 6000, "rate": {1}, "path": "{0}"}},
      {{"kind": "status", "status": 503, "rate": {2}, "path": "{0}"}},
      {{"kind": "reply", "status": 502, "rate": {3}, "path": "{0}"}},
      {{"kind": "html", "status": 200, "rate": {4}, "path": "{0}"}},
      {{"kind": "drop", "rate": {4}, "path": "{0}"}},
      {{"kind": "truncate", "rate": {4}, "path": "{0}"}},
      {{"kind": "unwrap", "rate": {4}, "path": "{0}"}},
      {{"kind": "invalid", "rate": {4}, "path": "{0}"}})",
                         path, 0.03 * share, 0.08 * share, 0.04 * share, 0.02 * share);
  }
  Control("POST", "/_control/faults", "[" + rules + "]");
  // CyberTrace takes every request in part while it refuses these values.
  Control("POST", "/_control/cybertrace/refusals",
          R"({"contains": ["77"], "operation": "any", "per_entry": 2})");

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  std::uniform_int_distribution<int> life_ms(500, 8000);
  std::uniform_int_distribution<int> added(0, 100);
  std::uniform_int_distribution<int> first(0, std::max(0, options.indicators - 20));
  std::bernoulli_distribution broker_down(0.2);
  int kills = 0;
  int broker_outages = 0;

  while (std::chrono::steady_clock::now() < end) {
    StartDeliveringAgent(bootstrap);
    const auto kill_at = std::min(
        end, std::chrono::steady_clock::now() + std::chrono::milliseconds(life_ms(random)));
    // The platform's data changes while the agent runs; now and then the broker goes away.
    Control("POST", "/_control/indicators", fmt::format(R"({{"count": {}}})", added(random)));
    Control("POST", "/_control/indicators/change",
            fmt::format(R"({{"first": {}, "count": 20}})", first(random)));
    Control("POST", "/_control/indicators/delete",
            fmt::format(R"({{"first": {}, "count": 10}})", first(random)));
    const bool down = broker_down(random);
    if (down) {
      Control("POST", "/_control/kafka/down");
      ++broker_outages;
    }
    std::this_thread::sleep_until(kill_at);
    agent_->Signal(SIGKILL);
    ASSERT_TRUE(agent_->Wait(std::chrono::seconds(30)).has_value());
    if (down) Control("POST", "/_control/kafka/up");
    Published();
    ++kills;
  }

  // Faults off: one more start must bring every target in step, the failures made due at once
  // rather than after their five-minute hold-off.
  const std::string stats = Control("GET", "/_control/stats");
  Control("DELETE", "/_control/faults");
  Control("DELETE", "/_control/cybertrace/refusals");
  const std::set<std::string> served = Served();
  StartDeliveringAgent(bootstrap);
  const bool caught_up = WaitWhileRunning(
      [&] {
        if (HasDatabase()) {
          Db().Exec("UPDATE sink_errors SET error_date = error_date - 301000000 WHERE sent = 0");
        }
        return Stored() >= static_cast<long>(served.size()) && EveryTargetCaughtUp();
      },
      std::chrono::seconds(300));
  // The last batches may still be on their way; wait for the targets to hold them.
  const std::set<std::string> ambiguous = TwoFates();
  const auto without_ambiguous = [&](std::set<std::string> values) {
    for (const auto& value : ambiguous) values.erase(value);
    return values;
  };
  const std::set<std::string> wanted = without_ambiguous(WantedValues());
  const std::set<std::string> stored = StoredIds();
  const auto wanted_events = WantedEvents();
  const auto listed_now = [&] { return without_ambiguous(ListValues()); };
  const auto supplied_now = [&] { return without_ambiguous(SupplierValues()); };
  WaitWhileRunning([&] {
    const auto& published = Published();
    return listed_now() == wanted && supplied_now() == wanted && MispEvents() == wanted_events &&
           std::includes(published.begin(), published.end(), stored.begin(), stored.end());
  });
  const long failures = Count("SELECT count(*) FROM sink_errors");
  StopAgent();
  EXPECT_TRUE(caught_up) << agent_->Stdout().substr(0, 4000);

  const std::set<std::string> listed = listed_now();
  const std::set<std::string> supplied = supplied_now();
  const std::set<std::string>& published = Published();
  const auto events = MispEvents();
  long events_wrong = 0;
  for (const auto& [id, values] : wanted_events) {
    const auto event = events.find(id);
    events_wrong += event == events.end() || event->second != values ? 1 : 0;
  }
  const auto missing = [](const std::set<std::string>& want, const std::set<std::string>& have) {
    return std::count_if(want.begin(), want.end(),
                         [&](const std::string& v) { return !have.contains(v); });
  };
  // A few of the values of `want` that `have` lacks, to look them up in the database.
  const auto some_missing = [](const std::set<std::string>& want,
                               const std::set<std::string>& have) {
    std::vector<std::string> some;
    for (const auto& v : want) {
      if (!have.contains(v) && some.size() < 5) some.push_back(v);
    }
    return fmt::format("{}", fmt::join(some, " "));
  };
  const long lost_store = missing(served, stored);
  const std::string integrity = Db().One("PRAGMA integrity_check");
  auto leaks = FilesHolding(Workdir() / "workdir", Workdir(), kToken);
  for (auto& file : FilesHolding(Workdir() / "workdir", Workdir(), kMispKey)) {
    leaks.push_back(std::move(file));
  }

  fmt::print("delivery chaos run         {} s, seed {}\n", options.seconds, options.seed);
  fmt::print("kills (SIGKILL)            {}, broker outages {}\n", kills, broker_outages);
  fmt::print("requests / faults          {} / {}\n", NumberAfter(stats, "total"),
             NumberAfter(stats, "faults_injected"));
  fmt::print("indicators served          {}, stored {} (lost {})\n", served.size(), stored.size(),
             lost_store);
  fmt::print("failures recorded          {}\n", failures);
  fmt::print(
      "values wanted              {} ({} left out: a deleted and a live indicator share "
      "them)\n",
      wanted.size(), ambiguous.size());
  fmt::print("NAD list                   {} (missing {}, extra {})\n", listed.size(),
             missing(wanted, listed), missing(listed, wanted));
  fmt::print("CyberTrace supplier        {} (missing {}, extra {})\n", supplied.size(),
             missing(wanted, supplied), missing(supplied, wanted));
  fmt::print("MISP events                {} of {} (not as stored {})\n", events.size(),
             wanted_events.size(), events_wrong);
  fmt::print("Kafka topic ids            {} (missing {})\n", published.size(),
             missing(stored, published));
  fmt::print("integrity_check            {}\n", integrity);
  fmt::print("files with a credential    {}\n", leaks.size());

  EXPECT_EQ(lost_store, 0);
  EXPECT_EQ(missing(wanted, listed), 0) << "not on the NAD list: " << some_missing(wanted, listed);
  EXPECT_EQ(missing(listed, wanted), 0) << "left on the NAD list: " << some_missing(listed, wanted);
  EXPECT_EQ(missing(wanted, supplied), 0)
      << "not in the supplier: " << some_missing(wanted, supplied);
  EXPECT_EQ(missing(supplied, wanted), 0)
      << "left in the supplier: " << some_missing(supplied, wanted);
  EXPECT_EQ(events.size(), wanted_events.size()) << "one event per indicator";
  EXPECT_EQ(events_wrong, 0) << "each event with one main attribute holding the stored value";
  EXPECT_EQ(missing(stored, published), 0)
      << "not on the topic: " << some_missing(stored, published);
  EXPECT_GT(failures, 0) << "the faults should have failed some batches";
  EXPECT_EQ(integrity, "ok");
  EXPECT_TRUE(leaks.empty()) << leaks.front();
}

}  // namespace
}  // namespace agent::testing

int main(int argc, char** argv) {
  return agent::testing::RunChaos(argc, argv, {.seconds = 300, .seed = 1, .indicators = 3'000});
}
