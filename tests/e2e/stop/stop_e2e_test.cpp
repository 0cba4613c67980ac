// A stop ends within its 15 s whatever a remote does. Each delivery target in turn never answers
// (NAD, MISP and CyberTrace hold every request unanswered, the Kafka broker is down) while the
// agent has a batch out to it: SIGTERM then ends the agent with status 0 in time, nothing is
// counted as delivered, and nothing the stop cut short is logged as an error. Started again with
// the remote healthy, the agent delivers every stored indicator.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/json.h"
#include "support/download_pipeline.h"
#include "support/emulator.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kIndicators = 300;
constexpr auto kLong = std::chrono::seconds(180);
/// The agent's own stop time-out, which a stop must keep whatever the remotes do.
constexpr auto kStopBound = std::chrono::seconds(15);

/// Where a remote's state shows what it holds of the target's: a list of items under `list` in
/// the answer to GET `path`, each named by its `key` (or itself, when a text and `key` is empty).
struct Holdings {
  std::string_view path;
  std::string_view list;
  std::string_view key;
};

/// One delivery target of the table: its part of the configuration, how it is silenced, and what
/// it should hold once everything is delivered.
struct Target {
  std::string_view name;
  /// The delivery pipeline's transforms and sinks, reading the pipelines "replay" and "resend";
  /// `remote` is the server of an API remote and `bootstrap` the Kafka broker.
  std::string_view pkl;
  /// The fault rules that hold every request to the remote unanswered; none: the Kafka broker
  /// goes down instead.
  std::string_view silence;
  /// The stored indicators it should hold in the end, by the column it knows them by. MISP has
  /// no attribute type for files, and the agent leaves them out.
  std::string_view wanted;
  Holdings held;
};

/// The messages of the topic "indicators", by their keys: the ids of the stored indicators.
constexpr Holdings kIndicatorsTopic = {
    "/_control/kafka/topics/indicators/messages?offset=0&limit=100000", "messages", "key"};

const Target kTargets[] = {
    {.name = "NAD",
     .pkl = R"(sinks {
      new agent.NADSink {
        name = "target"; inputs { "replay"; "resend" }; server = remote
        color = "black"; type = "ip"; externalKey = "stop-list"
      }
    })",
     .silence = R"({"kind":"silent","path":"/api/v2/replists"})",
     .wanted = "SELECT value FROM feeds",
     .held = {"/_control/nad/lists/stop-list", "values", ""}},
    {.name = "MISP",
     .pkl = R"(transforms {
      new agent.Mapper {
        name = "to_misp"
        inputs { "replay"; "resend" }
        jsonpath {
          ["id"] = "$.id"; ["action"] = "$.action"; ["type"] = "$.type"; ["value"] = "$.value"
          ["zone"] = "$.zone"; ["first_seen"] = "$.first_seen"; ["last_seen"] = "$.last_seen"
        }
        rules { ["info"] = #"lower(type) + " " + value"# }
      }
    }
    sinks {
      new agent.MispSink {
        name = "target"; inputs { "to_misp" }; server = remote
        feedTagPrefix = "feed"; malwareTagPrefix = "malware"; threatActorsTagPrefix = "actor"
      }
    })",
     .silence = R"([{"kind":"silent","path":"/events"},{"kind":"silent","path":"/attributes"},)"
                R"({"kind":"silent","path":"/tags"},{"kind":"silent","path":"/sightings"}])",
     .wanted = "SELECT id FROM feeds WHERE type != 'FILE'",
     .held = {"/_control/misp/events", "events", "uuid"}},
    {.name = "CyberTrace",
     .pkl = R"(sinks {
      new agent.CyberTraceSink {
        name = "target"; inputs { "replay"; "resend" }; server = remote
        supplier = "stop-feed"; columns { "zone" }
      }
    })",
     .silence = R"({"kind":"silent","path":"/api/1.1"})",
     .wanted = "SELECT value FROM feeds",
     .held = {"/_control/cybertrace/suppliers/stop-feed", "indicators", "indicator"}},
    {.name = "Kafka",
     .pkl = R"(sinks {
      new agent.KafkaSink {
        name = "target"; inputs { "replay"; "resend" }
        kafka { common { brokers { bootstrap }; topics { "indicators" } }; lingerMs = 0.ms }
      }
    })",
     .silence = "",
     .wanted = "SELECT id FROM feeds",
     .held = kIndicatorsTopic},
    {.name = "Kafka with transactions",
     .pkl = R"(sinks {
      new agent.KafkaSink {
        name = "target"; inputs { "replay"; "resend" }
        kafka {
          common { brokers { bootstrap }; topics { "indicators" } }; lingerMs = 0.ms
          transactionId = "stop-e2e"
        }
      }
    })",
     .silence = "",
     .wanted = "SELECT id FROM feeds",
     .held = kIndicatorsTopic},
};

bool BrokerDown(const Target& target) { return target.silence.empty(); }

/// The sandbox in-process, as the platform serving kIndicators indicators and as every remote.
class Remotes final : public SandboxEmulator {
 public:
  Remotes() : SandboxEmulator(Options()) {}

 private:
  static sandbox::SandboxOptions Options() {
    sandbox::SandboxOptions options;
    options.data = sandbox::DatasetOptions{1, kIndicators, 10};
    return options;
  }
};

/// Download every created or updated indicator from the sandbox and replay it to the target.
/// Every request to a remote has a minute and three retries, far beyond the stop's 15 s. Debug
/// lines in JSON show when the replay has read a batch.
std::string Config(const Target& target, const Remotes& remotes) {
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local remote = new agent.ServerCfg {{
  address = "{0}"; credentials = new agent.NoAuth {{}}; timeout = 60.s; retries = 3
}}
local bootstrap = "{1}"

pipelines {{
{2}  new {{
    name = "deliver"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "replay"; schedule {{ interval = 1.s }} }}
      new agent.FeedsFailedDBGenerator {{ name = "resend"; feedGenName = "replay"; schedule {{ interval = 1.s }} }}
    }}
    {3}
  }}
}}
settings {{ logger {{ logLevel = "debug"; logFormat = "json" }}; gracefulShutdownDelay = 100.ms }}
)",
      remotes.Address(), remotes.KafkaBootstrap(),
      DownloadPipelinePkl({
          .server = fmt::format(R"({{ address = "{}"; credentials = new agent.NoAuth {{}} }})",
                                remotes.Address()),
          .filter = R"(fields { "id"; "type"; "value"; "zone"; "updated_at"; "first_seen"; )"
                    R"("last_seen" }; actions { "create"; "update" })",
      }),
      target.pkl);
}

/// The JSON log lines of `text` (standard output of the agent); other lines are left out.
std::vector<json::Value> JsonLines(const std::string& text) {
  std::vector<json::Value> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = json::Parse(line); parsed && parsed->IsMap()) lines.push_back(*parsed);
  }
  return lines;
}

/// Lines the agent logged at error level about work the stop cut short.
std::vector<std::string> StopErrors(const Process& agent) {
  std::vector<std::string> errors;
  for (const json::Value& line : JsonLines(agent.Stdout())) {
    const std::string text = json::Encode(line);
    if (SandboxEmulator::Text(line, "level") == "error" &&
        (text.find("context canceled") != std::string::npos ||
         text.find("context deadline exceeded") != std::string::npos ||
         SandboxEmulator::Text(line, "message") == "job failed")) {
      errors.push_back(text);
    }
  }
  return errors;
}

/// Waits for `done` while the agent runs; an agent that exited ends the wait at once.
bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
  WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
  return done();
}

class StopE2E : public ::testing::Test {
 protected:
  fs::path Workdir() const { return base_ / "agent"; }

  /// A fresh sandbox, database and working directory under `base`.
  void Restart(const fs::path& base) {
    db_.reset();
    remotes_ = std::make_unique<Remotes>();
    base_ = base;
  }

  std::unique_ptr<Process> StartAgent(const Target& target) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "stop.pkl", Config(target, *remotes_));
    return std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "stop.pkl"}, .cwd = Workdir()});
  }

  /// The remote stops answering: every request to it is held, or the broker refuses connections.
  void Silence(const Target& target) const {
    if (BrokerDown(target)) {
      remotes_->Control("POST", "/_control/kafka/down", "{}");
    } else {
      remotes_->Control("POST", "/_control/faults", std::string(target.silence));
    }
  }

  void Heal(const Target& target) const {
    if (BrokerDown(target)) {
      remotes_->Control("POST", "/_control/kafka/up", "{}");
    } else {
      remotes_->Control("DELETE", "/_control/faults");
    }
  }

  /// A batch is out to the remote: a request of the sink is held, or, for Kafka, the replay has
  /// read a batch of stored indicators, which it hands to the sink at once.
  bool WorkOut(const Target& target, const Process& agent) const {
    if (!BrokerDown(target)) {
      const json::Value faults = remotes_->Control("GET", "/_control/faults");
      const json::Value* injected = faults.Find("injected");
      return injected != nullptr && injected->IsNumber() && *injected->AsNumber() >= 1;
    }
    // Looked for in the text: the output holds every statement, and is read again and again.
    std::istringstream lines(agent.Stdout());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(R"("message":"db_request")") != std::string::npos &&
          line.find(R"("lane_name":"replay")") != std::string::npos &&
          line.find(R"(\"body\" FROM)") != std::string::npos &&
          line.find(R"("affected":0,)") == std::string::npos) {
        return true;
      }
    }
    return false;
  }

  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  /// The download has caught up: every created or updated indicator of the sandbox is stored.
  bool Stored(const Process& agent) {
    return agent.Stdout().find(R"("message":"no feeds received from api")") != std::string::npos &&
           Count("SELECT count(*) FROM feeds") > 0;
  }

  std::set<std::string> Wanted(const Target& target) {
    const auto rows = Db().Rows(std::string(target.wanted));
    return {rows.begin(), rows.end()};
  }

  /// What the remote holds of the target's.
  std::set<std::string> Held(const Target& target) const {
    std::set<std::string> held;
    const Holdings& where = target.held;
    // No list yet is an answer too (404): it holds nothing.
    const json::Value state = remotes_->Control("GET", std::string(where.path), "", -1);
    const json::Value* items = state.Find(where.list);
    if (items == nullptr || !items->IsList()) return held;
    for (const json::Value& item : *items->AsList()) {
      held.insert(where.key.empty() ? *item.AsString() : SandboxEmulator::Text(item, where.key));
    }
    return held;
  }

  TempDir dir_;
  fs::path base_ = dir_.path();
  std::unique_ptr<Remotes> remotes_;
  std::unique_ptr<RawDb> db_;
};

TEST_F(StopE2E, AStopEndsInTimeWhateverTheRemoteDoesAndDeliversEverythingAfterTheRestart) {
  int n = 0;
  for (const Target& target : kTargets) {
    SCOPED_TRACE(target.name);
    Restart(dir_.path() / fmt::format("case{}", ++n));
    if (BrokerDown(target) && remotes_->KafkaBootstrap().empty()) {
      // A ThreadSanitizer build has no broker (sandbox/kafka/broker.h).
      continue;
    }
    Silence(target);

    auto agent = StartAgent(target);
    ASSERT_TRUE(WaitWhileRunning(*agent, [&] { return Stored(*agent) && WorkOut(target, *agent); }))
        << agent->Stdout() << agent->Stderr();
    const auto signalled = Clock::now();
    agent->Signal(SIGTERM);
    const std::optional<int> status = agent->Wait(kStopBound + std::chrono::seconds(15));
    const auto took = Clock::now() - signalled;
    EXPECT_EQ(status, 0) << agent->Stderr();
    EXPECT_LT(took, kStopBound)
        << "the stop took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms";
    EXPECT_EQ(StopErrors(*agent), std::vector<std::string>{});
    EXPECT_EQ(agent->Stderr().find("hook timed out"), std::string::npos) << agent->Stderr();

    // Nothing counted as delivered: the cursor has not moved, no failure waits for a resend
    // (the batch cut short comes again from the cursor), and the remote holds nothing.
    EXPECT_EQ(Count("SELECT count(*) FROM sink_states WHERE name = 'replay' AND \"from\" > 0"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM sink_errors"), 0);
    Heal(target);
    EXPECT_EQ(Held(target), std::set<std::string>{});

    auto again = StartAgent(target);
    const std::set<std::string> wanted = Wanted(target);
    ASSERT_FALSE(wanted.empty());
    ASSERT_TRUE(WaitWhileRunning(*again, [&] { return Held(target) == wanted; }))
        << again->Stdout() << again->Stderr();
    EXPECT_TRUE(WaitWhileRunning(*again, [&] {
      return Db().One(
                 "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
                 "WHERE name = 'replay'") == "1";
    }));
    EXPECT_EQ(Count("SELECT count(*) FROM sink_errors"), 0);
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(kStopBound), 0) << again->Stderr();
  }
}

// examples/quickstart.pkl as it stands, but for the sandbox's port: stopped while it works, it
// ends with status 0 and not one line at error level.
TEST_F(StopE2E, TheQuickStartStopsWithoutAnError) {
  const SandboxProcess sandbox(
      base_ / "sandbox", 3000,
      std::vector<std::string>{"--token", "quickstart-token", "--latency-ms", "20"});
  std::string example = ReadFile(fs::path(AGENT_SOURCE_DIR) / "examples/quickstart.pkl");
  for (std::size_t at; (at = example.find("18080")) != std::string::npos;) {
    example.replace(at, 5, std::to_string(sandbox.port()));
  }
  fs::create_directories(Workdir());
  WriteFile(Workdir() / "quickstart.pkl", example);
  Process agent({.args = {AgentBinary(), "-c", "quickstart.pkl"}, .cwd = Workdir()});
  // Stopped once the replay has delivered a batch, with every generator at work or waiting.
  ASSERT_TRUE(WaitWhileRunning(
      agent,
      [&] {
        return fs::exists(Workdir() / "workdir/db/db.sqlite") &&
               Count("SELECT count(*) FROM sqlite_master WHERE name = 'sink_states'") == 1 &&
               Count("SELECT count(*) FROM sink_states WHERE name = 'csv_replay'") == 1;
      }))
      << agent.Stdout() << agent.Stderr();
  agent.Signal(SIGINT);
  EXPECT_EQ(agent.Wait(kStopBound), 0) << agent.Stderr();
  for (const std::string& output : {agent.Stdout(), agent.Stderr()}) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.find(" ERR "), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace agent::testing
