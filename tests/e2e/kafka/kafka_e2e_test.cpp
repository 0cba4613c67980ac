// Kafka delivery end to end: the built sandbox serves indicators and domains and hosts a Kafka
// broker; the built agent downloads the indicators into its database, replays them through a
// mapper to a topic and sends the domains to another through the runtime's own Kafka sink. What
// the broker could not take while it was down is resent, and a dead broker does not hold the
// stop.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <httplib.h>

#include "json/json.h"
#include "support/download_pipeline.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kLong = std::chrono::seconds(180);

struct TopicMessage {
  std::string key;
  json::Value value;
};

class KafkaE2E : public ::testing::Test {
 protected:
  fs::path Workdir() const { return dir_.path() / "agent"; }

  void StartSandbox(int indicators) {
    sandbox_ = std::make_unique<SandboxProcess>(dir_.path() / "sandbox", indicators,
                                                std::vector<std::string>{"--token", "e2e-token"});
    control_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox_->port());
    auto state = Control("GET", "");
    ASSERT_TRUE(state.Find("bootstrap") && state.Find("bootstrap")->IsString());
    bootstrap_ = *state.Find("bootstrap")->AsString();
  }

  /// A request to the sandbox's Kafka control endpoint; its JSON answer.
  json::Value Control(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    const std::string full = "/_control/kafka" + path;
    auto res = method == "GET"
                   ? control_->Get(full)
                   : control_->Post(full, body.empty() ? "{}" : body, "application/json");
    EXPECT_TRUE(res && res->status == 200) << method << " " << full;
    if (!res) return {};
    auto parsed = json::Parse(res->body);
    return parsed ? *parsed : json::Value();
  }

  /// Every message of `topic`, in order.
  std::vector<TopicMessage> Topic(const std::string& topic) {
    std::vector<TopicMessage> all;
    for (;;) {
      auto page = Control(
          "GET", fmt::format("/topics/{}/messages?offset={}&limit=5000", topic, all.size()));
      const json::Value* messages = page.Find("messages");
      if (messages == nullptr || !messages->IsList() || messages->AsList()->empty()) break;
      for (const auto& message : *messages->AsList()) {
        const json::Value* key = message.Find("key");
        auto value = json::Parse(*message.Find("value")->AsString());
        all.push_back({key != nullptr && key->IsString() ? *key->AsString() : "<none>",
                       value ? *value : json::Value()});
      }
    }
    return all;
  }

  std::unique_ptr<Process> StartAgent(const std::string& config) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "kafka.pkl", config);
    return std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "kafka.pkl"},
                         .cwd = Workdir(),
                         .extra_env = {"KAFKA_BROKERS=" + bootstrap_}});
  }

  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  bool Stored(int indicators) {
    return fs::exists(Workdir() / "workdir/db/db.sqlite") &&
           Count(
               "SELECT count(*) FROM sqlite_master WHERE name IN ('feeds', 'sink_states', "
               "'sink_errors')") == 3 &&
           Count("SELECT count(*) FROM feeds") == indicators;
  }

  std::set<std::string> StoredIds() {
    auto rows = Db().Rows("SELECT id FROM feeds");
    return {rows.begin(), rows.end()};
  }

  /// The keys of the messages on "indicators", each checked against its record's id.
  std::multiset<std::string> PublishedIds() {
    std::multiset<std::string> ids;
    for (const auto& message : Topic("indicators")) {
      const json::Value* id = message.value.Find("id");
      EXPECT_TRUE(id != nullptr && id->IsString() && *id->AsString() == message.key);
      ids.insert(message.key);
    }
    return ids;
  }

  static bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
    WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
    return done();
  }

  TempDir dir_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> control_;
  std::string bootstrap_;
  std::unique_ptr<RawDb> db_;
};

/// `text` with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

/// The shipped example, pointed at this test's sandbox.
std::string ExampleConfig(int port) {
  const std::string text = ReadFile(fs::path(AGENT_SOURCE_DIR) / "examples/kafka.pkl");
  return ReplaceAll(
      ReplaceAll(text, "http://127.0.0.1:18080", fmt::format("http://127.0.0.1:{}", port)),
      "quickstart-token", "e2e-token");
}

TEST_F(KafkaE2E, TheExampleDeliversEveryStoredIndicatorAndEveryDomainPage) {
  constexpr int kIndicators = 3000;
  StartSandbox(kIndicators);
  auto agent = StartAgent(ExampleConfig(sandbox_->port()));

  ASSERT_TRUE(WaitWhileRunning(*agent,
                               [&] {
                                 return Stored(kIndicators) &&
                                        PublishedIds().size() >=
                                            static_cast<std::size_t>(kIndicators);
                               }))
      << agent->Stderr() << agent->Stdout();
  const auto published = PublishedIds();
  EXPECT_EQ(std::set<std::string>(published.begin(), published.end()), StoredIds());
  EXPECT_EQ(published.size(), static_cast<std::size_t>(kIndicators)) << "each exactly once";

  // The mapper's shape: at most its five keys, id and update time always (a deleted indicator
  // comes without the rest).
  std::size_t whole = 0;
  for (const auto& message : Topic("indicators")) {
    ASSERT_TRUE(message.value.IsMap());
    EXPECT_LE(message.value.AsMap()->size(), 5u);
    EXPECT_NE(message.value.Find("updated_at"), nullptr);
    whole +=
        message.value.Find("type") && message.value.Find("value") && message.value.Find("zone");
  }
  EXPECT_GT(whole, 0u);

  // Each domains page is one message: a list of domains; together, all of them.
  std::set<std::string> fqdns;
  ASSERT_TRUE(WaitFor([&] {
    fqdns.clear();
    for (const auto& page : Topic("domains")) {
      if (!page.value.IsList()) continue;
      for (const auto& domain : *page.value.AsList()) {
        if (const json::Value* fqdn = domain.Find("fqdn"); fqdn && fqdn->IsString()) {
          fqdns.insert(*fqdn->AsString());
        }
      }
    }
    return fqdns.size() >= 1000;
  })) << agent->Stderr();
  EXPECT_EQ(fqdns.size(), 1000u);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(std::chrono::seconds(30)), 0) << agent->Stderr();
}

/// Download, then replay to Kafka in batches of 100 and resend failures every second.
std::string ResendConfig(int port) {
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local kafkaBrokers: Listing<String> = new {{ read("env:KAFKA_BROKERS") }}

pipelines {{
{}  new {{
    name = "kafka"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "kafka_replay"; schedule {{ interval = 1.s }}; delay = 2.s }}
      new agent.FeedsFailedDBGenerator {{ name = "kafka_resend"; feedGenName = "kafka_replay"; schedule {{ interval = 1.s }} }}
    }}
    sinks {{
      new agent.KafkaSink {{
        name = "topic"
        inputs {{ "kafka_replay"; "kafka_resend" }}
        kafka {{ common {{ brokers = kafkaBrokers; topics {{ "indicators" }} }}; lingerMs = 0.ms }}
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)",
      DownloadPipelinePkl({
          .server = fmt::format(
              R"({{ address = "http://127.0.0.1:{}"; credentials = new agent.JwtAuth {{ token = "e2e-token" }} }})",
              port),
          .filter = R"(fields { "id"; "type"; "value"; "zone"; "updated_at" })",
      }));
}

TEST_F(KafkaE2E, WhatTheBrokerMissedWhileDownIsResentAndADeadBrokerDoesNotHoldTheStop) {
  constexpr int kIndicators = 100;
  StartSandbox(kIndicators);
  Control("POST", "/down");
  auto agent = StartAgent(ResendConfig(sandbox_->port()));

  // Every batch of the outage fails after the producer's delivery time-out and is recorded.
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return Stored(kIndicators) &&
           Count("SELECT count(*) FROM sink_errors WHERE name = 'kafka_replay'") == kIndicators;
  })) << agent->Stderr();
  EXPECT_NE(agent->Stdout().find("produce message"), std::string::npos);

  // Back up, and the failures past their five-minute hold-off: every one is resent.
  Control("POST", "/up");
  Db().Exec("UPDATE sink_errors SET error_date = error_date - 301000000");
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return Count("SELECT sum(sent) FROM sink_errors") == kIndicators;
  })) << agent->Stderr();
  const auto published = PublishedIds();
  EXPECT_EQ(std::set<std::string>(published.begin(), published.end()), StoredIds());

  // A broker that hangs with a batch in flight: the stop still ends within its 15 s.
  Control("POST", "/slow-produce", R"({"count": 1, "delay_ms": 120000})");
  Db().Exec("UPDATE sink_errors SET sent = 0, error_date = error_date - 301000000");
  ASSERT_TRUE(WaitFor([&] {
    const json::Value state = Control("GET", "");
    const json::Value* left = state.Find("delayed_produce_left");
    return left != nullptr && left->AsNumber() != nullptr && *left->AsNumber() == 0;
  })) << "no produce request reached the hanging broker";
  const auto stopping = std::chrono::steady_clock::now();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(std::chrono::seconds(30)), 0) << agent->Stderr();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(15));
}

}  // namespace
}  // namespace agent::testing
