// CyberTrace end to end: the built sandbox serves indicators and plays CyberTrace, the built agent
// downloads them into its database and replays them into one supplier. CyberTrace refuses some
// of them in part; exactly those are recorded and, once the refusal is lifted, resent one at a
// time, until the supplier holds exactly the stored indicators.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "json/json.h"
#include "support/download_pipeline.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// An upper bound for one wait, reached only when the condition stays false and the agent keeps
// running.
constexpr auto kLong = std::chrono::seconds(180);
// Shared by the sandbox, the agent's configuration and the test's own requests, and finally
// searched for in the agent's output.
constexpr const char* kToken = "e2e-ct-token";

/// Download from the sandbox, replay to the sandbox's CyberTrace with two sink threads, and
/// resend failures every second.
std::string Config(int port) {
  // Doubled braces come out as single ones; the three single pairs take the port, the token and
  // the download pipeline, in that order. The filter text is an argument and not part of the
  // format string, so its braces are written once.
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local sandbox = new agent.ServerCfg {{
  address = "http://127.0.0.1:{}"
  credentials = new agent.JwtAuth {{ token = "{}" }}
  retries = 0
}}

pipelines {{
{}  new {{
    name = "cybertrace"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "ct_replay"; schedule {{ interval = 1.s }} }}
      new agent.FeedsFailedDBGenerator {{ name = "ct_resend"; feedGenName = "ct_replay"; schedule {{ interval = 1.s }} }}
    }}
    sinks {{
      new agent.CyberTraceSink {{
        name = "ct"
        inputs {{ "ct_replay"; "ct_resend" }}
        threads = 2
        server = sandbox
        supplier = "E2E-Feed"
        columns {{ "zone"; "type" }}
        retention = 2.d
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)",
      port, kToken,
      DownloadPipelinePkl({
          .server = "= sandbox",
          .filter =
              R"(fields { "id"; "type"; "value"; "zone"; "updated_at" }; actions { "create"; "update" })",
      }));
}

class CyberTraceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<SandboxProcess>(dir_.path() / "sandbox", kIndicators,
                                                std::vector<std::string>{"--token", kToken});
    client_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox_->port());
    client_->set_read_timeout(20, 0);
  }

  fs::path Workdir() const { return dir_.path() / "agent"; }

  // A request without an answer records a test failure and returns an empty value, and so does a
  // body that does not parse, though without a failure. The HTTP status is not looked at, so
  // callers must check the content they rely on.
  json::Value Call(const std::string& method, const std::string& path,
                   const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.set_header("Authorization", std::string("Bearer ") + kToken);
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const auto res = client_->send(req);
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
      return {};
    }
    auto parsed = json::Parse(res->body);
    return parsed ? *parsed : json::Value();
  }

  /// Value -> context as compact JSON of everything the supplier holds.
  std::map<std::string, std::string> Held(const std::string& name = "e2e-feed") {
    std::map<std::string, std::string> held;
    const json::Value supplier = Call("GET", "/_control/cybertrace/suppliers/" + name);
    const json::Value* indicators = supplier.Find("indicators");
    // An unknown supplier or an unexpected answer reads as holding nothing, so the caller's
    // comparison fails instead of a null pointer being followed.
    if (indicators == nullptr || !indicators->IsList()) return held;
    for (const json::Value& i : *indicators->AsList()) {
      const json::Value* context = i.Find("context");
      // A missing context becomes an empty string, the same form the first test gives an indicator
      // with neither column.
      held[*i.Find("indicator")->AsString()] = context != nullptr ? json::Encode(*context) : "";
    }
    return held;
  }

  // Opened on first use because the agent creates the database only after the test has started it.
  // ReplayCaughtUp() checks that the file exists before it gets here, so wait on that first.
  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  // The file can appear before its tables do, so both are looked up by name before either is
  // queried.
  bool ReplayCaughtUp(int stored) {
    if (!fs::exists(Workdir() / "workdir/db/db.sqlite") ||
        Count("SELECT count(*) FROM sqlite_master WHERE name IN ('feeds', 'sink_states')") != 2) {
      return false;
    }
    // Both conditions are needed. With 200 of 600 indicators stored and replayed, the cursor
    // already equals the newest stored time, and only the count shows that the download is still
    // going on.
    return Count("SELECT count(*) FROM feeds") == stored &&
           Db().One(
               "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
               "WHERE name = 'ct_replay'") == "1";
  }

  /// Waits for `done` while the agent runs; an agent that exited ends the wait at once.
  static bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
    // The zero timeout only polls for an exit, so the agent's state and the condition are both
    // looked at on each round.
    WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
    // Asked again because the wait also ends when the agent exits; the result must say whether the
    // condition holds. The condition therefore has to be repeatable.
    return done();
  }

  static constexpr int kIndicators = 600;
  // Declared first and so destroyed last, after the database connection and the sandbox that use
  // paths below it.
  TempDir dir_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> client_;
  std::unique_ptr<RawDb> db_;
};

TEST_F(CyberTraceE2E, OnlyRefusedIndicatorsAreResentAndTheSupplierEndsHoldingEveryStoredOne) {
  // What the agent will download, read the way it will; every 25th value is refused, two to an
  // answer entry.
  const json::Value page = Call(
      "GET", "/api/v2/feeds?limit=1000&actions=create,update&fields=id,type,value,zone,updated_at");
  // The limit of 1000 is above the 600 indicators in the sandbox, so this one page is the whole
  // set.
  ASSERT_TRUE(page.IsList());
  std::map<std::string, std::string> expected;  // value -> context
  std::set<std::string> refused_ids;
  std::vector<std::string> refused_values;
  for (std::size_t i = 0; i < page.AsList()->size(); ++i) {
    const json::Value& indicator = (*page.AsList())[i];
    const std::string value = *indicator.Find("value")->AsString();
    json::Map context;
    for (const char* column : {"type", "zone"}) {
      const json::Value* text = indicator.Find(column);
      // Absent, non-text and empty columns are left out of the expected context; an indicator with
      // neither is expected with an empty string.
      if (text != nullptr && text->IsString() && !text->AsString()->empty()) {
        context.Set(column, *text);
      }
    }
    expected[value] = context.empty() ? "" : json::Encode(context);
    // Picks positions 3, 28, 53 and so on. More than 100 stored indicators, as asserted below,
    // guarantee at least four refusals, enough for two full answer entries.
    if (i % 25 == 3) {
      refused_values.push_back(value);
      refused_ids.insert(*indicator.Find("id")->AsString());
    }
  }
  const int stored = static_cast<int>(page.AsList()->size());
  ASSERT_GT(stored, 100);
  // Both maps are keyed by value, so two indicators sharing one would collapse into a single entry
  // and the size comparisons below would no longer add up.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(stored)) << "values are unique";
  // Must be in place before the agent starts, or the first batches could be accepted whole.
  Call("POST", "/_control/cybertrace/refusals",
       json::Encode(json::Map{{"values", json::List(refused_values.begin(), refused_values.end())},
                              {"per_entry", 2}}));

  fs::create_directories(Workdir());
  WriteFile(Workdir() / "ct.pkl", Config(sandbox_->port()));
  Process agent(Process::Options{.args = {AgentBinary(), "-c", "ct.pkl"}, .cwd = Workdir()});

  // Every batch delivered but the refused indicators, which are recorded and nothing else.
  ASSERT_TRUE(WaitWhileRunning(agent, [&] {
    return ReplayCaughtUp(stored) &&
           Count("SELECT count(*) FROM sink_errors") == static_cast<int>(refused_ids.size());
  })) << agent.Stderr();
  const auto rows = Db().Rows("SELECT feed_id, sent, error_msg FROM sink_errors ORDER BY feed_id");
  std::set<std::string> recorded;
  for (const std::string& row : rows) {
    // Columns are joined with a bar, as in "<id>|0|Indicator is not valid", so the text before the
    // first bar is the id. The 0 says the indicator has not been resent yet.
    recorded.insert(row.substr(0, row.find('|')));
    EXPECT_TRUE(row.ends_with("|0|Indicator is not valid")) << row;
  }
  EXPECT_EQ(recorded, refused_ids);
  auto held = Held();
  EXPECT_EQ(held.size(), expected.size() - refused_ids.size());
  EXPECT_NE(agent.Stdout().find("partial_create_ct_indicators"), std::string::npos);

  // The refusal lifted and the failures past their five-minute hold-off: resent one at a time.
  Call("DELETE", "/_control/cybertrace/refusals");
  // Empties the exchange log of the replay's batches, which would otherwise fail the check below
  // that each PUT carries one indicator. It has to happen before the records are aged, since that
  // is what lets resending begin.
  Call("DELETE", "/_control/cybertrace/exchanges");
  // Ages the records instead of waiting. Read as microseconds, the shift is 301 seconds, one more
  // than the hold-off.
  Db().Exec("UPDATE sink_errors SET error_date = error_date - 301000000");
  ASSERT_TRUE(WaitWhileRunning(agent, [&] {
    // A resent record stays in the table with its flag set to 1, so the sum reaches the number of
    // refused indicators when the last one is through.
    return Count("SELECT sum(sent) FROM sink_errors") == static_cast<int>(refused_ids.size());
  })) << agent.Stderr();
  EXPECT_EQ(Held(), expected) << "every stored indicator, with its zone and type";

  const json::Value log = Call("GET", "/_control/cybertrace/exchanges");
  std::size_t resent = 0;
  for (const json::Value& e : *log.Find("exchanges")->AsList()) {
    // Other methods in the log are skipped; only PUT requests are counted as deliveries.
    if (*e.Find("method")->AsString() != "PUT") continue;
    ++resent;
    EXPECT_EQ(json::Parse(*e.Find("body")->AsString())->AsList()->size(), 1u);
  }
  EXPECT_EQ(resent, refused_ids.size()) << "each refused indicator resent once";

  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 0) << agent.Stderr();
  // Searched after the exit, so that lines written during shutdown are covered too.
  EXPECT_EQ((agent.Stdout() + agent.Stderr()).find(kToken), std::string::npos)
      << "no credential in the logs";
}

TEST_F(CyberTraceE2E, TheExampleConfigurationFillsItsSupplierFromTheSandbox) {
  // Only the copy in memory is changed: each occurrence of the example's port and token is
  // replaced with this run's, and the result goes into the agent's directory.
  std::string config = ReadFile(fs::path(AGENT_SOURCE_DIR) / "examples/cybertrace.pkl");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"18080", std::to_string(sandbox_->port())},
        {"quickstart-token", kToken}}) {
    for (auto at = config.find(from); at != std::string::npos; at = config.find(from, at)) {
      config.replace(at, from.size(), to);
    }
  }
  fs::create_directories(Workdir());
  WriteFile(Workdir() / "example.pkl", config);
  Process agent(Process::Options{.args = {AgentBinary(), "-c", "example.pkl"}, .cwd = Workdir()});

  // Everything stored is replayed; deletions leave their values out of the supplier.
  ASSERT_TRUE(WaitWhileRunning(agent, [&] { return ReplayCaughtUp(kIndicators); }))
      << agent.Stderr();
  // Deletions are stored as rows too, which is why the wait above expects all 600. If 30 of them
  // were deletions, the supplier should hold 570.
  const int deleted =
      Count("SELECT count(*) FROM feeds WHERE json_extract(body, '$.action') = 'DELETE'");
  const auto held = Held("agent-demo");
  EXPECT_EQ(static_cast<int>(held.size()), kIndicators - deleted);
  // Searches the compact JSON text, so the patterns have no space after the colon. The closing
  // quote in each also requires the value to be a string.
  const std::size_t with_feeds = std::count_if(held.begin(), held.end(), [](const auto& entry) {
    return entry.second.find(R"("feeds.0.name":")") != std::string::npos &&
           entry.second.find(R"("zone":")") != std::string::npos;
  });
  // Not every indicator needs both keys, so more than half is enough. An empty supplier fails as
  // well, since 0 is not greater than 0.
  EXPECT_GT(with_feeds, held.size() / 2) << "context from the mapper's flattened feeds";
  // No refusals are set in this test, so a single recorded failure is an error.
  EXPECT_EQ(Count("SELECT count(*) FROM sink_errors"), 0);
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 0) << agent.Stderr();
}

}  // namespace
}  // namespace agent::testing
