// A stop ends within its 15 s whatever a remote does. Each delivery target in turn never answers
// (NAD, MISP and CyberTrace hold every request unanswered, the Kafka broker is down) while the
// agent has a batch out to it: SIGTERM then ends the agent with status 0 in time, nothing is
// counted as delivered, and nothing the stop cut short is logged as an error. Started again with
// the remote healthy, the agent delivers every stored indicator.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/json.h"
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

enum class Remote { kNAD, kMISP, kCyberTrace, kKafka, kKafkaTransactions };

std::string_view Name(Remote remote) {
  switch (remote) {
    case Remote::kNAD:
      return "NAD";
    case Remote::kMISP:
      return "MISP";
    case Remote::kCyberTrace:
      return "CyberTrace";
    case Remote::kKafka:
      return "Kafka";
    case Remote::kKafkaTransactions:
      return "Kafka with transactions";
  }
  return "?";
}

bool IsKafka(Remote remote) {
  return remote == Remote::kKafka || remote == Remote::kKafkaTransactions;
}

/// The delivery pipeline's transforms and sink. The HTTP remotes are given a minute for each
/// request and three retries, far beyond the stop's 15 s.
std::string TargetPkl(Remote remote, int port, const std::string& bootstrap) {
  const std::string server = fmt::format(
      R"(new agent.ServerCfg {{ address = "http://127.0.0.1:{}"; credentials = new agent.NoAuth {{}}; timeout = 60.s; retries = 3 }})",
      port);
  switch (remote) {
    case Remote::kNAD:
      return fmt::format(R"(sinks {{
      new agent.NADSink {{
        name = "target"; inputs {{ "replay"; "resend" }}; server = {}
        color = "black"; type = "ip"; externalKey = "stop-list"
      }}
    }})",
                         server);
    case Remote::kCyberTrace:
      return fmt::format(R"(sinks {{
      new agent.CyberTraceSink {{
        name = "target"; inputs {{ "replay"; "resend" }}; server = {}
        supplier = "stop-feed"; columns {{ "zone" }}
      }}
    }})",
                         server);
    case Remote::kMISP:
      return fmt::format(R"(transforms {{
      new agent.Mapper {{
        name = "to_misp"
        inputs {{ "replay"; "resend" }}
        jsonpath {{
          ["id"] = "$.id"; ["action"] = "$.action"; ["type"] = "$.type"; ["value"] = "$.value"
          ["zone"] = "$.zone"; ["first_seen"] = "$.first_seen"; ["last_seen"] = "$.last_seen"
        }}
        rules {{ ["info"] = #"lower(type) + " " + value"# }}
      }}
    }}
    sinks {{
      new agent.MispSink {{
        name = "target"; inputs {{ "to_misp" }}; server = {}
        feedTagPrefix = "feed"; malwareTagPrefix = "malware"; threatActorsTagPrefix = "actor"
      }}
    }})",
                         server);
    case Remote::kKafka:
    case Remote::kKafkaTransactions:
      return fmt::format(
          R"(sinks {{
      new agent.KafkaSink {{
        name = "target"; inputs {{ "replay"; "resend" }}
        kafka {{
          common {{ brokers {{ "{}" }}; topics {{ "indicators" }} }}
          lingerMs = 0.ms
          {}
        }}
      }}
    }})",
          bootstrap, remote == Remote::kKafkaTransactions ? R"(transactionId = "stop-e2e")" : "");
  }
  return "";
}

/// Download every created or updated indicator from the sandbox and replay them to the target.
/// Debug lines in JSON show when the replay has read a batch.
std::string Config(Remote remote, int port, const std::string& bootstrap) {
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
  new {{
    name = "download"
    inputs {{
      new agent.FeedsAPIGenerator {{
        name = "feeds"
        schedule {{ interval = 1.s }}
        server {{ address = "http://127.0.0.1:{0}"; credentials = new agent.NoAuth {{}} }}
        filter {{
          fields {{ "id"; "type"; "value"; "zone"; "updated_at"; "first_seen"; "last_seen" }}
          actions {{ "create"; "update" }}
        }}
      }}
    }}
    sinks {{ new agent.FeedsDBSink {{ name = "store"; inputs {{ "feeds" }} }} }}
  }}
  new {{
    name = "deliver"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "replay"; schedule {{ interval = 1.s }} }}
      new agent.FeedsFailedDBGenerator {{ name = "resend"; feedGenName = "replay"; schedule {{ interval = 1.s }} }}
    }}
    {1}
  }}
}}
settings {{ logger {{ logLevel = "debug"; logFormat = "json" }}; gracefulShutdownDelay = 100.ms }}
)",
                     port, TargetPkl(remote, port, bootstrap));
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

std::string Field(const json::Value& line, std::string_view key) {
  const json::Value* v = line.Find(key);
  if (v == nullptr) return "";
  if (v->IsString()) return *v->AsString();
  return json::Encode(*v);
}

class StopE2E : public ::testing::Test {
 protected:
  fs::path Workdir() const { return base_ / "agent"; }

  /// A fresh sandbox and working directory under `base`.
  void StartSandbox(const fs::path& base) {
    db_.reset();
    sandbox_.reset();
    base_ = base;
    bootstrap_.clear();
    sandbox_ = std::make_unique<SandboxProcess>(base_ / "sandbox", kIndicators);
    control_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox_->port());
    control_->set_read_timeout(20, 0);
    const json::Value kafka = Control("GET", "/_control/kafka");
    if (const json::Value* bootstrap = kafka.Find("bootstrap");
        bootstrap && bootstrap->IsString()) {
      bootstrap_ = *bootstrap->AsString();
    }
  }

  std::unique_ptr<Process> StartAgent(Remote remote) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "stop.pkl", Config(remote, sandbox_->port(), bootstrap_));
    return std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "stop.pkl"}, .cwd = Workdir()});
  }

  json::Value Control(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const httplib::Result res = control_->send(req);
    if (!res || res->status != 200) return {};
    auto parsed = json::Parse(res->body);
    return parsed ? *parsed : json::Value();
  }

  /// The remote stops answering: every request to it is held, or the broker refuses connections.
  void Silence(Remote remote) {
    switch (remote) {
      case Remote::kNAD:
        Control("POST", "/_control/faults", R"({"kind":"silent","path":"/api/v2/replists"})");
        break;
      case Remote::kCyberTrace:
        Control("POST", "/_control/faults", R"({"kind":"silent","path":"/api/1.1"})");
        break;
      case Remote::kMISP:
        Control("POST", "/_control/faults",
                R"([{"kind":"silent","path":"/events"},{"kind":"silent","path":"/attributes"},)"
                R"({"kind":"silent","path":"/tags"},{"kind":"silent","path":"/sightings"}])");
        break;
      case Remote::kKafka:
      case Remote::kKafkaTransactions:
        Control("POST", "/_control/kafka/down", "{}");
        break;
    }
  }

  void Heal(Remote remote) {
    if (IsKafka(remote)) {
      Control("POST", "/_control/kafka/up", "{}");
    } else {
      Control("DELETE", "/_control/faults");
    }
  }

  /// A batch is out to the remote: a request of the sink is held, or, for Kafka, the replay has
  /// read a batch of stored indicators, which it hands to the sink at once.
  bool WorkOut(Remote remote, const Process& agent) {
    if (!IsKafka(remote)) {
      const json::Value faults = Control("GET", "/_control/faults");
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

  /// What the remote should hold once everything is delivered: the values (NAD, CyberTrace) or
  /// the ids (MISP events, Kafka keys) of the stored indicators. MISP has no attribute type for
  /// files, and the agent leaves them out.
  std::set<std::string> Wanted(Remote remote) {
    const char* query = "SELECT id FROM feeds";
    if (remote == Remote::kNAD || remote == Remote::kCyberTrace) {
      query = "SELECT value FROM feeds";
    } else if (remote == Remote::kMISP) {
      query = "SELECT id FROM feeds WHERE type != 'FILE'";
    }
    const auto rows = Db().Rows(query);
    return {rows.begin(), rows.end()};
  }

  /// What the remote holds of the target's.
  std::set<std::string> Held(Remote remote) {
    std::set<std::string> held;
    const auto add_all = [&](const json::Value* list, std::string_view key) {
      if (list == nullptr || !list->IsList()) return;
      for (const json::Value& item : *list->AsList()) held.insert(Field(item, key));
    };
    switch (remote) {
      case Remote::kNAD: {
        const json::Value list = Control("GET", "/_control/nad/lists/stop-list");
        if (const json::Value* values = list.Find("values"); values && values->IsList()) {
          for (const json::Value& v : *values->AsList()) held.insert(*v.AsString());
        }
        break;
      }
      case Remote::kCyberTrace:
        add_all(Control("GET", "/_control/cybertrace/suppliers/stop-feed").Find("indicators"),
                "indicator");
        break;
      case Remote::kMISP:
        add_all(Control("GET", "/_control/misp/events").Find("events"), "uuid");
        break;
      case Remote::kKafka:
      case Remote::kKafkaTransactions:
        add_all(Control("GET", "/_control/kafka/topics/indicators/messages?offset=0&limit=100000")
                    .Find("messages"),
                "key");
        break;
    }
    return held;
  }

  /// Lines the agent logged at error level about work the stop cut short.
  static std::vector<std::string> StopErrors(const Process& agent) {
    std::vector<std::string> errors;
    for (const json::Value& line : JsonLines(agent.Stdout())) {
      const std::string text = json::Encode(line);
      if (Field(line, "level") == "error" &&
          (text.find("context canceled") != std::string::npos ||
           text.find("context deadline exceeded") != std::string::npos ||
           Field(line, "message") == "job failed")) {
        errors.push_back(text);
      }
    }
    return errors;
  }

  static bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
    WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
    return done();
  }

  TempDir dir_;
  fs::path base_ = dir_.path();
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> control_;
  std::string bootstrap_;
  std::unique_ptr<RawDb> db_;
};

TEST_F(StopE2E, AStopEndsInTimeWhateverTheRemoteDoesAndDeliversEverythingAfterTheRestart) {
  for (const Remote remote : {Remote::kNAD, Remote::kMISP, Remote::kCyberTrace, Remote::kKafka,
                              Remote::kKafkaTransactions}) {
    SCOPED_TRACE(Name(remote));
    StartSandbox(dir_.path() / fmt::format("case{}", static_cast<int>(remote)));
    if (IsKafka(remote) && bootstrap_.empty()) {
      // A ThreadSanitizer build has no broker (sandbox/kafka/broker.h).
      continue;
    }
    Silence(remote);

    auto agent = StartAgent(remote);
    ASSERT_TRUE(WaitWhileRunning(*agent, [&] { return Stored(*agent) && WorkOut(remote, *agent); }))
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
    Heal(remote);
    EXPECT_EQ(Held(remote), std::set<std::string>{});

    auto again = StartAgent(remote);
    const std::set<std::string> wanted = Wanted(remote);
    ASSERT_FALSE(wanted.empty());
    ASSERT_TRUE(WaitWhileRunning(*again, [&] { return Held(remote) == wanted; }))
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
  sandbox_ = std::make_unique<SandboxProcess>(
      base_ / "sandbox", 3000,
      std::vector<std::string>{"--token", "quickstart-token", "--latency-ms", "20"});
  std::string example = ReadFile(fs::path(AGENT_SOURCE_DIR) / "examples/quickstart.pkl");
  for (std::size_t at; (at = example.find("18080")) != std::string::npos;) {
    example.replace(at, 5, std::to_string(sandbox_->port()));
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
