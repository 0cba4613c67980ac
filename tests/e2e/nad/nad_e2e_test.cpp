// The NAD path end to end: the built sandbox serves indicators and plays NAD, the built agent
// downloads the indicators into its database and keeps one NAD reputation list in step with
// them. Batches NAD refused are resent, and the list ends holding exactly the values of the
// stored indicators that are not deleted; no dump or log line shows the credential.

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "json/json.h"
#include "support/download_pipeline.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kLong = std::chrono::seconds(180);
constexpr const char* kToken = "e2e-nad-token";
constexpr const char* kKey = "e2e-blocklist";

/// Download from the sandbox every second, replay to the sandbox's NAD list, and resend
/// failures every second once they are due.
std::string Config(int port) {
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local sandbox = new agent.ServerCfg {{
  address = "http://127.0.0.1:{0}"
  credentials = new agent.JwtAuth {{ token = "{1}" }}
  retries = 0
}}

pipelines {{
{3}  new {{
    name = "nad"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "nad_replay"; schedule {{ interval = 1.s }}; delay = 2.s }}
      new agent.FeedsFailedDBGenerator {{ name = "nad_resend"; feedGenName = "nad_replay"; schedule {{ interval = 1.s }} }}
    }}
    sinks {{
      new agent.NADSink {{
        name = "nad_list"
        inputs {{ "nad_replay"; "nad_resend" }}
        threads = 2
        server = sandbox
        color = "black"
        type = "ip"
        externalKey = "{2}"
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)",
      port, kToken, kKey,
      DownloadPipelinePkl({
          .server = "= sandbox",
          .filter =
              R"(fields { "id"; "type"; "value"; "updated_at" }; pagination { limit = 1000 })",
      }));
}

class NADE2E : public ::testing::Test {
 protected:
  fs::path Workdir() const { return dir_.path() / "agent"; }

  std::unique_ptr<Process> StartAgent(int port) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "nad.pkl", Config(port));
    return std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "nad.pkl"}, .cwd = Workdir()});
  }

  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  /// True once the store has `indicators` rows and the replay cursor has passed the newest.
  bool ReplayCaughtUp(int indicators) {
    if (!fs::exists(Workdir() / "workdir/db/db.sqlite") ||
        Count("SELECT count(*) FROM sqlite_master WHERE name IN ('feeds', 'sink_states')") != 2) {
      return false;
    }
    return Count("SELECT count(*) FROM feeds") == indicators &&
           Db().One(
               "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
               "WHERE name = 'nad_replay'") == "1";
  }

  /// The values the list should hold: those of stored indicators whose last change is not a
  /// deletion. Fails the test when a value belongs both to a deleted and to a live indicator,
  /// for which no list state is right.
  std::set<std::string> WantedValues() {
    std::set<std::string> live;
    std::set<std::string> deleted;
    for (const std::string& row :
         Db().Rows("SELECT upper(json_extract(body, '$.action')) || '|' || "
                   "json_extract(body, '$.value') FROM feeds")) {
      const auto bar = row.find('|');
      (row.substr(0, bar) == "DELETE" ? deleted : live).insert(row.substr(bar + 1));
    }
    for (const auto& value : deleted) {
      EXPECT_EQ(live.count(value), 0u) << "the data set gives " << value << " two fates";
    }
    EXPECT_FALSE(deleted.empty()) << "the data set should delete some indicators";
    return live;
  }

  json::Value Control(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const httplib::Result res = control_->send(req);
    if (!res || res->status != 200) {
      ADD_FAILURE() << method << " " << path << ": " << (res ? res->body : "no answer");
      return {};
    }
    auto parsed = json::Parse(res->body);
    return parsed ? *parsed : json::Value();
  }

  /// The values of the list `key`; none while there is no such list.
  std::set<std::string> ListValues(const std::string& key = kKey) {
    std::set<std::string> values;
    const httplib::Result res = control_->Get("/_control/nad/lists/" + key);
    auto list = res && res->status == 200 ? json::Parse(res->body) : Result<json::Value>();
    const json::Value* items = list ? list->Find("values") : nullptr;
    if (items != nullptr && items->IsList()) {
      for (const json::Value& v : *items->AsList()) values.insert(*v.AsString());
    }
    return values;
  }

  /// Every dump file's text and the agent's output, which must not show the credential.
  std::string Visible(Process& agent) {
    std::string all = agent.Stdout() + agent.Stderr();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Workdir() / "workdir/dump", ec)) {
      all += ReadFile(entry.path());
    }
    return all;
  }

  static bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
    WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
    return done();
  }

  TempDir dir_;
  std::unique_ptr<RawDb> db_;
  std::unique_ptr<httplib::Client> control_;
};

TEST_F(NADE2E, TheListHoldsTheWantedValuesAfterFaultsAndTheirResend) {
  constexpr int kIndicators = 450;
  SandboxProcess sandbox(dir_.path() / "sandbox", kIndicators, {"--token", kToken});
  control_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox.port());
  // Three failed batches: an addition answered 503 with NAD's body, one answered 503 without a
  // body, and a removal failing after its batch's addition went through. Every lookup misses
  // the list (it lies on the second page of the search), so every batch creates it and NAD
  // answers that it exists.
  Control("POST", "/_control/nad/faults",
          R"([{"operation":"bulk","status":503,"text":"replica lagging","count":1},
              {"operation":"bulk","status":503,"body":"none","count":1},
              {"operation":"delete","status":500,"count":1}])");
  Control("PUT", "/_control/nad/settings", R"({"second_page":true,"page_size":3})");

  auto agent = StartAgent(sandbox.port());
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return ReplayCaughtUp(kIndicators) && Count("SELECT count(*) FROM sink_errors") > 0;
  })) << agent->Stderr();
  // Batches hold up to 100 indicators (fewer where one shares its update time with the
  // previous batch's last); three of them failed, each recorded whole.
  const int failed = Count("SELECT count(*) FROM sink_errors WHERE sent = 0");
  EXPECT_GT(failed, 200);
  EXPECT_LE(failed, 300);
  const json::Value faults = Control("GET", "/_control/nad/faults");
  ASSERT_NE(faults.Find("injected"), nullptr);
  EXPECT_EQ(*faults.Find("injected")->AsNumber(), 3) << "each scripted fault met once";
  EXPECT_NE(ListValues(), WantedValues()) << "the failed batches are not on the list yet";
  EXPECT_NE(agent->Stdout().find("send indicators"), std::string::npos);
  // One dump per failed exchange, named by API, method and millisecond: the two failed
  // additions may come from batches out side by side within one millisecond, and then share
  // one file, the later replacing the earlier.
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    std::set<std::string> methods;
    for (const auto& entry : fs::directory_iterator(Workdir() / "workdir/dump", ec)) {
      const std::string name = entry.path().filename().string();
      for (const char* method : {"create_nad_indicators", "delete_nad_indicators"}) {
        if (name.starts_with(std::string("nad_api.") + method + ".")) methods.insert(method);
      }
    }
    return methods.size() == 2;
  })) << "a dump of each failed method";

  // The failures past their five-minute hold-off: resent one indicator at a time.
  Db().Exec("UPDATE sink_errors SET error_date = error_date - 301000000");
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return Count("SELECT count(*) FROM sink_errors WHERE sent = 1") == failed;
  })) << agent->Stderr();
  const std::set<std::string> resent = ListValues();
  EXPECT_EQ(resent, WantedValues());

  // Indicators the platform deletes afterwards leave the list with the next download.
  const std::string newest_before = Db().One("SELECT max(updated_at) FROM feeds");
  Control("POST", "/_control/indicators/delete", R"({"first":0,"count":25})");
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return Db().One("SELECT max(updated_at) FROM feeds") != newest_before &&
           ReplayCaughtUp(kIndicators);
  })) << agent->Stderr();
  EXPECT_EQ(ListValues(), WantedValues());
  EXPECT_LT(ListValues().size(), resent.size());
  EXPECT_EQ(Control("GET", "/_control/nad/lists").Find("lists")->AsList()->size(), 1u);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(std::chrono::seconds(30)), 0) << agent->Stderr();
  EXPECT_EQ(Visible(*agent).find(kToken), std::string::npos) << "no credential shown";
}

// examples/nad.pkl as it stands, but for the sandbox's port.
TEST_F(NADE2E, TheExampleFillsTheSandboxsList) {
  SandboxProcess sandbox(dir_.path() / "sandbox", 300, {"--token", "quickstart-token"});
  control_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox.port());
  std::string example = ReadFile(fs::path(AGENT_SOURCE_DIR) / "examples/nad.pkl");
  for (std::size_t at; (at = example.find("18080")) != std::string::npos;) {
    example.replace(at, 5, std::to_string(sandbox.port()));
  }
  fs::create_directories(Workdir());
  WriteFile(Workdir() / "nad.pkl", example);
  Process agent({.args = {AgentBinary(), "-c", "nad.pkl"}, .cwd = Workdir()});

  ASSERT_TRUE(WaitWhileRunning(agent, [&] { return !ListValues("agent-blocklist").empty(); }))
      << agent.Stderr();
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 0) << agent.Stderr();
}

}  // namespace
}  // namespace agent::testing
