// agentctl against a database the built agent filled from the sandbox, while the agent runs: the
// status figures against what the sandbox served, the lag metrics, failures listed, purged and
// retried until the agent resent them, a replay that resends exactly what it counted, and a lock
// held too long.

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "ctl_fixture.h"
#include "support/download_pipeline.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// Drives the agentctl binary against a live agent and sandbox, and against directories where no
// agent ever ran. CtlE2E starts the sandbox, sets a fault in it, writes the configuration and
// launches the agent; its one test polls the database until the deliveries have settled and only
// then runs agentctl. The stages of that test share the database, the sandbox and the list of
// refused ids, so they work only in the order written: counts such as kIndicators - 2 rest on the
// purge before them. CtlAlone needs just an empty directory and checks exit statuses, messages and
// that nothing on disk changes.
constexpr int kIndicators = 120;
// A ceiling for Eventually, not a delay: a wait ends as soon as its condition holds or the agent
// exits.
constexpr auto kLong = std::chrono::seconds(120);

/// Download from the sandbox; target "good" writes CSV files it can open; target "broken"
/// writes into a folder that does not exist, so every batch fails until the folder is made.
std::string Config(int sandbox_port, int metrics_port) {
  // Doubled braces come out as single Pkl braces; {0} is the sandbox port, {1} the metrics port
  // and {2} the download pipeline, whose own braces are not parsed again because it arrives as an
  // argument. "broken" fails because SetUp makes the sandbox answer its bulk additions with 503,
  // and the second generator of that pipeline resends what failed under the first one's name.
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local csvColumns = new Listing<String> {{ "id"; "type"; "value"; "updated_at" }}
pipelines {{
{2}  new {{
    name = "good"
    inputs {{ new agent.FeedsDBGenerator {{ name = "good"; schedule {{ interval = 1.s }} }} }}
    sinks {{
      new agent.CSVSink {{
        name = "good_files"; inputs {{ "good" }}; columns = csvColumns
        file {{ name = "good"; mode = "append" }}
      }}
    }}
  }}
  new {{
    name = "broken"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "broken"; schedule {{ interval = 1.s }} }}
      new agent.FeedsFailedDBGenerator {{ name = "broken_resend"; feedGenName = "broken"; schedule {{ interval = 1.s }} }}
    }}
    sinks {{
      new agent.NADSink {{
        name = "broken_list"; inputs {{ "broken"; "broken_resend" }}; externalKey = "broken"
        server {{ address = "http://127.0.0.1:{0}"; credentials = new agent.BasicAuth {{ username = "nad"; password = "ctl-nad" }} }}
      }}
    }}
  }}
}}
settings {{
  logger {{ logLevel = "info" }}
  metrics {{ host = "127.0.0.1"; port = {1} }}
  gracefulShutdownDelay = 100.ms
}}
)",
      sandbox_port, metrics_port,
      DownloadPipelinePkl({
          .server = fmt::format(
              R"({{ address = "http://127.0.0.1:{}"; credentials = new agent.JwtAuth {{ token = "ctl-token" }} }})",
              sandbox_port),
          .filter = R"(fields { "id"; "type"; "value"; "zone"; "updated_at" })",
      }));
}

/// The ids of the CSV rows of every file under `dir` whose name starts with `prefix`.
std::multiset<std::string> CSVIds(const fs::path& dir, const std::string& prefix) {
  // A multiset keeps repeated ids, which is how a replay shows: an id sent twice is in here twice.
  std::multiset<std::string> ids;
  // With an error code, a directory that does not exist yet gives an empty range instead of an
  // exception, so this can be polled early.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!entry.path().filename().string().starts_with(prefix)) continue;
    const std::string text = ReadFile(entry.path());
    std::size_t start = 0;
    // Only lines already ended by a newline count. The agent may be appending while this reads,
    // and a half-written last row is left for the next poll.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      // The id is the first column, so it runs from the line start to the first comma. A header
      // line gives "id" itself and is skipped.
      const std::string id = text.substr(start, text.find(',', start) - start);
      if (id != "id") ids.insert(id);
    }
  }
  return ids;
}

// A missing key fails the test but still returns a null value, so the message shows the whole
// object. The reference points into `object`, which must outlive it.
const json::Value& Member(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const json::Value* member = object.Find(key);
  EXPECT_NE(member, nullptr) << key << " in " << json::Encode(object);
  return member != nullptr ? *member : kNull;
}

// -1 stands for a missing or non-numeric member, so comparing with an expected count of 0 cannot
// pass by accident.
double Number(const json::Value& object, std::string_view key) {
  const double* n = Member(object, key).AsNumber();
  return n != nullptr ? *n : -1;
}

/// The status entry of `target`.
json::Value Target(const json::Value& status, const std::string& target) {
  for (const auto& entry : *Member(status, "targets").AsList()) {
    if (*Member(entry, "name").AsString() == target) return entry;
  }
  // ADD_FAILURE records the failure without returning; the fatal macros cannot be used in a
  // function that returns a value.
  ADD_FAILURE() << "no target " << target << " in " << json::Encode(status);
  return json::Value();
}

// Members are destroyed in reverse order: the database connection first, then the agent, the
// sandbox, and last the directory they all work in.
class CtlE2E : public ::testing::Test {
 protected:
  // The fault has to be in place before the agent starts. Otherwise "broken" could deliver its
  // first batches, and Settled would wait in vain for one failure per indicator.
  void SetUp() override {
    fs::create_directories(Agent());
    fs::create_directories(Here());
    // Chosen before the configuration is written, because the agent reads the port from there and
    // Scrape connects to the same number.
    metrics_port_ = FreePort();
    sandbox_ = std::make_unique<SandboxProcess>(
        dir_.path() / "sandbox", kIndicators,
        std::vector<std::string>{"--token", "ctl-token", "--basic", "nad:ctl-nad"});
    // The broken target's NAD list refuses every addition until the rule is taken away.
    httplib::Client control("127.0.0.1", sandbox_->port());
    const auto refused = control.Post("/_control/nad/faults",
                                      R"({"operation":"bulk","status":503})", "application/json");
    ASSERT_TRUE(refused && refused->status == 200);
    // The configuration needs the sandbox's port, so the sandbox must already be running here, and
    // the agent must not be started until the file exists.
    WriteFile(Agent() / "agent.pkl", Config(sandbox_->port(), metrics_port_));
    agent_ = std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = Agent()});
  }

  void TearDown() override {
    agent_->Signal(SIGTERM);
    // Wait gives an empty optional on a timeout, which does not equal 0, so an agent that hangs
    // after SIGTERM fails here just like one that exits with an error.
    EXPECT_EQ(agent_->Wait(std::chrono::seconds(30)), 0) << agent_->Stderr();
  }

  fs::path Agent() const { return dir_.path() / "agent"; }
  /// Where agentctl runs: not the agent's directory, so --workdir matters.
  fs::path Here() const { return dir_.path() / "operator"; }
  fs::path Artifacts() const { return Agent() / "workdir/artifacts"; }

  CtlRun Ctl(std::vector<std::string> args) {
    // The option belongs to agentctl itself and goes before the subcommand. `args` is a copy, so
    // the caller's list does not change.
    args.insert(args.begin(), {"--workdir", (Agent() / "workdir").string()});
    return Agentctl(Here(), args);
  }

  RawDb& Db() {
    // Opened on first use, since the agent creates the file some time after SetUp. Settled checks
    // that the file exists before it makes the first call.
    if (!db_) db_ = std::make_unique<RawDb>(Agent() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  /// Waits for `done` while the agent runs.
  bool Eventually(const std::function<bool()>& done) {
    // A zero wait only asks whether the agent has ended. Without it, a crash at startup would cost
    // the full two minutes before the test failed.
    WaitFor([&] { return agent_->Wait(std::chrono::milliseconds(0)).has_value() || done(); },
            kLong);
    // Asked again because the loop also stops when the agent exits or time runs out. `done`
    // therefore runs at least twice on success and must not change what it checks.
    return done();
  }

  /// Everything downloaded, "good" caught up, every indicator refused by "broken".
  bool Settled() {
    if (!fs::exists(Agent() / "workdir/db/db.sqlite")) return false;
    // The file appears before its tables do; a query on a missing table must not be tried while
    // the agent is still creating them.
    if (Count("SELECT count(*) FROM sqlite_master WHERE name IN ('sink_states','sink_errors')") !=
        2) {
      return false;
    }
    // "2" means that both targets have their cursor at the newest stored update. For "broken" this
    // says nothing about delivery, so its 120 error rows are counted as well.
    return Count("SELECT count(*) FROM feeds") == kIndicators &&
           Db().One(
               "SELECT count(*) FROM sink_states WHERE \"from\" = (SELECT max(updated_at) "
               "FROM feeds)") == "2" &&
           Count("SELECT count(*) FROM sink_errors WHERE name = 'broken'") == kIndicators;
  }

  std::string Scrape() {
    httplib::Client client("127.0.0.1", metrics_port_);
    auto res = client.Get("/metrics");
    // An empty text stands for no answer, so a caller that polls simply finds no match and tries
    // again.
    return res && res->status == 200 ? res->body : std::string();
  }

  TempDir dir_;
  int metrics_port_ = 0;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<Process> agent_;
  std::unique_ptr<RawDb> db_;
};

// One long test, because each stage starts from what the last one left: 120 failures, 118 after
// the purge, all 118 resent after the retry, and then a replay of the other target.
TEST_F(CtlE2E, StatusFailuresRetryAndReplayWhileTheAgentRuns) {
  ASSERT_TRUE(Eventually([&] { return Settled(); })) << agent_->Stderr();

  // The status agrees with what the sandbox served.
  httplib::Client control("127.0.0.1", sandbox_->port());
  auto summary = json::Parse(control.Get("/_control/summary")->body);
  ASSERT_TRUE(summary);
  // The sandbox's own newest update time is the yardstick: the stored data, the download cursor
  // and both kinds of status figures are held against it, not against the agent's database.
  const std::string newest = *Member(*summary, "latest_indicator_update").AsString();
  {
    const CtlRun run = Ctl({"status", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json::Value status = JsonOut(run);
    EXPECT_EQ(Number(Member(status, "stored"), "indicators"), kIndicators);
    EXPECT_EQ(*Member(Member(status, "stored"), "newest").AsString(), newest);
    const json::Value feeds = (*Member(status, "downloads").AsList())[0];
    EXPECT_EQ(*Member(feeds, "cursor").AsString(), newest);
    EXPECT_EQ(*Member(feeds, "last_error").AsString(), "");
    const json::Value good = Target(status, "good");
    EXPECT_EQ(*Member(good, "cursor").AsString(), newest);
    EXPECT_EQ(Number(good, "backlog"), 0);
    // Member fails on an absent key, so this asks for a key that is present and null, not for one
    // left out.
    EXPECT_TRUE(Member(good, "oldest_undelivered").IsNull());
    EXPECT_EQ(Number(good, "failures_waiting"), 0);
    const json::Value broken = Target(status, "broken");
    EXPECT_EQ(Number(broken, "backlog"), 0) << "the cursor passes refused batches";
    // Failures are counted apart from the backlog: the cursor is at the end, yet all 120
    // indicators still wait to be resent.
    EXPECT_EQ(Number(broken, "failures_waiting"), kIndicators);
    EXPECT_EQ(Number(broken, "failures_due"), 0) << "all within their five-minute hold-off";
    EXPECT_LT(Number(broken, "oldest_failure_age_seconds"), 300);
  }
  {
    const CtlRun run = Ctl({"status"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("TARGET"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(fmt::format("{} indicators stored", kIndicators)), std::string::npos)
        << run.out;
  }

  // The running agent reports the same lag.
  ASSERT_TRUE(Eventually([&] {
    // Both figures must appear in the same scrape. It is polled because the metrics may trail the
    // database.
    const std::string text = Scrape();
    return text.find(fmt::format("delivery_failures_waiting{{target=\"broken\"}} {}",
                                 kIndicators)) != std::string::npos &&
           text.find("delivery_backlog{target=\"good\"} 0") != std::string::npos;
  })) << Scrape();
  // The lint runs only where promtool is installed; elsewhere the test goes on without it.
  if (std::system("command -v promtool > /dev/null 2>&1") == 0) {
    const fs::path scraped = dir_.path() / "scraped.txt";
    WriteFile(scraped, Scrape());
    const fs::path lint = dir_.path() / "promtool.txt";
    const int linted = std::system(
        fmt::format("promtool check metrics < '{}' > '{}' 2>&1", scraped.string(), lint.string())
            .c_str());
    EXPECT_EQ(linted, 0) << "the agent's metrics, lag families included: " << ReadFile(lint);
  }

  // What "broken" refused: every stored indicator, with its type and value.
  std::vector<std::string> refused;
  {
    const CtlRun run = Ctl({"failures", "list", "--target", "broken", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto listed = JsonOut(run);
    ASSERT_EQ(listed.AsList()->size(), static_cast<std::size_t>(kIndicators));
    for (const auto& entry : *listed.AsList()) {
      const std::string id = *Member(entry, "id").AsString();
      // Kept in the listed order: the first two are purged below, and the retry expects the rest
      // from index 2 on.
      refused.push_back(id);
      EXPECT_EQ(*Member(entry, "value").AsString(),
                Db().One(fmt::format("SELECT value FROM feeds WHERE id = '{}'", id)));
      EXPECT_EQ(*Member(entry, "state").AsString(), "waiting");
    }
  }

  // Purge removes exactly what was named, and nothing when a name is wrong.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  {
    // One id that exists goes with one that does not. The count stays at 120, so the valid half of
    // a wrong request is not carried out either.
    const CtlRun wrong =
        Ctl({"failures", "purge", "--target", "broken", "--id", refused[0], "--id", unknown});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find(unknown), std::string::npos) << wrong.err;
    EXPECT_EQ(Count("SELECT count(*) FROM sink_errors"), kIndicators);
    const CtlRun run =
        Ctl({"failures", "purge", "--target", "broken", "--id", refused[0], "--id", refused[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count("SELECT count(*) FROM sink_errors"), kIndicators - 2);
    // The total alone would also fit if two other rows had gone, so the named ones are looked up.
    EXPECT_EQ(Count(fmt::format("SELECT count(*) FROM sink_errors WHERE feed_id IN ('{}','{}')",
                                refused[0], refused[1])),
              0);
  }

  // A write that meets a lock held too long waits as long as asked and says so.
  {
    RawDb holder(Agent() / "workdir/db/db.sqlite");
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing. Ctl returns only when
    // agentctl has ended, so the lock covers its whole run.
    holder.Exec("BEGIN IMMEDIATE");
    const CtlRun run =
        Ctl({"--lock-wait", "0.3", "failures", "retry", "--target", "broken", "--all"});
    // Released before anything else, as the agent's own writes are held up by it too.
    holder.Exec("ROLLBACK");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("database is locked"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0.3 s"), std::string::npos) << run.err;
    // error_date is in microseconds: with the clock at 1000 s the limit is (1000 - 300) * 1000000
    // = 700000000. No row lies before it, so the failed retry made none due.
    EXPECT_EQ(Count("SELECT count(*) FROM sink_errors WHERE error_date < "
                    "(strftime('%s','now') - 300) * 1000000"),
              0);
  }

  // Once the target can take them, a retry makes the rest due now and the agent resends them.
  ASSERT_EQ(httplib::Client("127.0.0.1", sandbox_->port()).Delete("/_control/nad/faults")->status,
            200);
  {
    const CtlRun run = Ctl({"failures", "retry", "--target", "broken", "--all"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::to_string(kIndicators - 2) + " failure(s)"), std::string::npos)
        << run.out;
  }
  ASSERT_TRUE(Eventually([&] {
    // Resent rows stay in the table, marked by `sent`, so the count climbs to 118 instead of
    // falling to 0.
    return Count("SELECT count(*) FROM sink_errors WHERE sent = 1") == kIndicators - 2;
  })) << agent_->Stderr();
  const json::Value list = *json::Parse(
      httplib::Client("127.0.0.1", sandbox_->port()).Get("/_control/nad/lists/broken")->body);
  std::set<std::string> resent;
  for (const auto& value : *Member(list, "values").AsList()) resent.insert(*value.AsString());
  std::set<std::string> wanted;
  // Starts at the third id, as the first two were purged and must not reach the list.
  for (auto id = refused.begin() + 2; id != refused.end(); ++id) {
    // A deletion removes its value, so only the others end on the list.
    const auto values = Db().Rows(
        fmt::format("SELECT value FROM feeds WHERE id = '{}' AND CAST(body AS TEXT) NOT LIKE "
                    "'%\"action\":\"delete\"%'",
                    *id));
    wanted.insert(values.begin(), values.end());
  }
  // Two empty sets would be equal, so the comparison below needs this to mean something.
  EXPECT_FALSE(wanted.empty());
  EXPECT_EQ(resent, wanted) << "what was retried, and not what was purged";

  // A replay counts, moves the cursor, and the agent resends exactly what it counted.
  const std::string from =
      Db().One("SELECT updated_at FROM feeds ORDER BY updated_at LIMIT 1 OFFSET " +
               std::to_string(kIndicators / 3));
  // Turns the stored microseconds into the text --from takes. For 1000042 the division gives
  // second 1 and the remainder 42, padded to six digits: ":01.000042Z". Without the padding it
  // would read as .42 s.
  const std::string from_text = Db().One(
      fmt::format("SELECT strftime('%Y-%m-%dT%H:%M:%S', {0} / 1000000, 'unixepoch') || '.' || "
                  "printf('%06d', {0} % 1000000) || 'Z'",
                  from));
  // OFFSET 40 picks the 41st of 120 rows, so 79 follow if all times differ. Rows that share the
  // chosen time are not after it, hence a query instead of a fixed number.
  const int expected = Count("SELECT count(*) FROM feeds WHERE updated_at > " + from);
  const auto before = CSVIds(Artifacts(), "good");
  // The baseline is one row for each indicator; the count of repeats below depends on it.
  ASSERT_EQ(before.size(), static_cast<std::size_t>(kIndicators));
  {
    const CtlRun dry = Ctl({"replay", "--target", "good", "--from", from_text, "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    // Both numbers are the same because "good" has already received everything, so each indicator
    // to send is a repeat.
    EXPECT_NE(
        dry.out.find(fmt::format("{} indicator(s) to send, {} of them again", expected, expected)),
        std::string::npos)
        << dry.out;
    // The cursor is still at the newest update: a dry run must not move it.
    EXPECT_EQ(Db().One("SELECT \"from\" FROM sink_states WHERE name = 'good'"),
              Db().One("SELECT max(updated_at) FROM feeds"));
  }
  const CtlRun replay = Ctl({"replay", "--target", "good", "--from", from_text});
  ASSERT_EQ(replay.status, 0) << replay.err;
  ASSERT_TRUE(Eventually([&] {
    // The match is exact, for example 120 + 79 = 199 rows, so a replay that sent too many would
    // not settle either. The cursor must also be back at the newest update.
    return CSVIds(Artifacts(), "good").size() == before.size() + expected &&
           Db().One(
               "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
               "WHERE name = 'good'") == "1";
  })) << agent_->Stderr();
  std::map<std::string, int> times;
  for (const auto& id : CSVIds(Artifacts(), "good")) ++times[id];
  std::set<std::string> twice;
  for (const auto& [id, n] : times) {
    // Ids seen once lie at or before the chosen time. An id written three times is in neither
    // group and makes the comparison fail.
    if (n == 2) twice.insert(id);
  }
  const auto after_from = Db().Rows("SELECT id FROM feeds WHERE updated_at > " + from);
  EXPECT_EQ(twice, std::set<std::string>(after_from.begin(), after_from.end()));
}

/// agentctl on its own, without an agent.
class CtlAlone : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(CtlAlone, AMissingOrForeignDatabaseIsNamedAndLeftAlone) {
  // Without --workdir the database is looked for under the current directory, here an empty one.
  const CtlRun missing = Agentctl(dir_.path(), {"status"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no agent database at 'workdir/db/db.sqlite'"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(dir_.path() / "workdir")) << "nothing is created";

  const auto db = dir_.Write("workdir/db/db.sqlite", "");
  // An empty file is a valid empty SQLite database. The temporary connection is gone when the
  // statement ends, before the bytes are read.
  RawDb(db).Exec("CREATE TABLE notes (body text); INSERT INTO notes VALUES ('mine')");
  const std::string bytes = ReadFile(db);
  const CtlRun foreign = Agentctl(dir_.path(), {"failures", "purge", "--target", "x", "--all"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_NE(foreign.err.find("is not an agent database: it has no table \"feeds\""),
            std::string::npos)
      << foreign.err;
  EXPECT_EQ(ReadFile(db), bytes);
}

// Status 2 is for a command line that cannot be run, 1 for a command that ran and failed. The
// directory holds no database and no a.pkl, so a 2 also shows that the arguments are checked
// first.
TEST_F(CtlAlone, AWrongCommandLineEndsWithStatusTwoAndHelpWithZero) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{}, 2, "A subcommand is required"},
      {{"stats"}, 2, "A subcommand is required"},
      {{"failures"}, 2, "A subcommand is required"},
      {{"failures", "purge", "--target", "t"}, 2, "--id, or take every failure"},
      {{"failures", "retry", "--target", "t", "--all", "--id",
        "00000000-0000-4000-8000-000000000001"},
       2,
       "either --id or --all"},
      {{"failures", "list", "--target", "t", "--id", "not-a-uuid"}, 2, "not-a-uuid: not a UUID"},
      {{"replay", "--target", "t", "--from", "last tuesday"}, 2, "not an RFC 3339 time"},
      {{"replay", "--target", "t", "--from", "2999-01-01T00:00:00Z"}, 2, "lies in the future"},
      {{"replay", "--target", "t"}, 2, "--from is required"},
      {{"check"}, 2, "--config is required"},
      {{"preview", "-c", "a.pkl"}, 2, "--target is required"},
      {{"preview", "-c", "a.pkl", "--target", "t", "--id", "nope"}, 2, "nope: not a UUID"},
      {{"preview", "-c", "a.pkl", "--target", "t", "--from", "start", "--id",
        "00000000-0000-4000-8000-000000000001"},
       2,
       "either --id or --from"},
      {{"preview", "-c", "a.pkl", "--target", "t", "--from", "yesterday"},
       2,
       "not an RFC 3339 time"},
      {{"preview", "-c", "a.pkl", "--target", "t", "--limit", "0"}, 2, "--limit"},
      {{"--lock-wait", "-1", "status"}, 2, "lock-wait"},
      {{"--help"}, 0, "status"},
      {{"status", "--help"}, 0, "--json"},
      {{"failures", "purge", "--help"}, 0, "every failure of the target"},
      {{"replay", "--help"}, 0, "--dry-run"},
      {{"check", "--help"}, 0, "--offline"},
      {{"preview", "--help"}, 0, "--requests"},
  };
  for (const auto& c : cases) {
    const CtlRun run = Agentctl(dir_.path(), c.args);
    // Help and errors may go to different streams, so the text is looked for in both.
    const std::string said = run.out + run.err;
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << ::testing::PrintToString(c.args) << said;
  }
}

}  // namespace
}  // namespace agent::testing
