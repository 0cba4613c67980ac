// The replay path end to end: the built sandbox serves indicators, the built agent downloads
// them into its database and replays them into CSV files; what the files could not take is
// resent, and a killed agent delivers everything after its restart.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "support/download_pipeline.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

constexpr auto kLong = std::chrono::seconds(180);

/// Download from the sandbox, replay to CSV files that roll every 200 lines and are never cleaned
/// away, and resend failures every second.
std::string Config(int port, const std::string& replay_delay, int page) {
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
{}  new {{
    name = "csv"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "csv_replay"; schedule {{ interval = 1.s }}; delay = {} }}
      new agent.FeedsFailedDBGenerator {{ name = "csv_resend"; feedGenName = "csv_replay"; schedule {{ interval = 1.s }} }}
    }}
    sinks {{
      new agent.CSVSink {{
        name = "files"
        inputs {{ "csv_replay"; "csv_resend" }}
        columns {{ "id"; "type"; "value"; "zone"; "updated_at" }}
        file {{ name = "indicators"; mode = "rolling"; maxFiles = 0; maxAge = 0; cleanInterval = 0.s }}
        maxLines = 200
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
          .filter = fmt::format(
              R"(fields {{ "id"; "type"; "value"; "zone"; "updated_at" }}; pagination {{ limit = {} }})",
              page),
      }),
      replay_delay);
}

/// The ids of every complete CSV row under `dir`. A row cut short by a kill can only be the last
/// bytes of a file, after its last line end.
std::multiset<std::string> CSVIds(const fs::path& dir) {
  std::multiset<std::string> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string text = ReadFile(entry.path());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string row = text.substr(start, end - start);
      const std::string id = row.substr(0, row.find(','));
      if (id != "id") ids.insert(id);
    }
  }
  return ids;
}

class ReplayE2E : public ::testing::Test {
 protected:
  fs::path Workdir() const { return dir_.path() / "agent"; }
  fs::path Artifacts() const { return Workdir() / "workdir/artifacts"; }

  void WriteConfig(const std::string& text) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "replay.pkl", text);
  }

  std::unique_ptr<Process> StartAgent() {
    return std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "replay.pkl"}, .cwd = Workdir()});
  }

  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  std::set<std::string> StoredIds() {
    auto rows = Db().Rows("SELECT id FROM feeds");
    return {rows.begin(), rows.end()};
  }

  /// True once the download has every indicator and the replay cursor has passed the last one.
  bool ReplayCaughtUp(int indicators) {
    if (!fs::exists(Workdir() / "workdir/db/db.sqlite") ||
        Count("SELECT count(*) FROM sqlite_master WHERE name IN ('feeds', 'sink_states')") != 2) {
      return false;
    }
    return Count("SELECT count(*) FROM feeds") == indicators &&
           Db().One(
               "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
               "WHERE name = 'csv_replay'") == "1";
  }

  /// Waits for `done` while the agent runs; an agent that exited ends the wait at once.
  static bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
    WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
    return done();
  }

  TempDir dir_;
  std::unique_ptr<RawDb> db_;
};

TEST_F(ReplayE2E, BatchesTheFilesCouldNotTakeAreResentOnceTheDirectoryIsWritable) {
  constexpr int kIndicators = 450;
  SandboxProcess sandbox(dir_.path() / "sandbox", kIndicators, {"--token", "e2e-token"});
  WriteConfig(Config(sandbox.port(), "3.s", 1000));
  auto agent = StartAgent();

  // The agent creates the artifacts directory at start; a file in its place makes every new
  // output file fail, whoever runs the test (root included).
  ASSERT_TRUE(WaitFor([&] { return fs::is_directory(Artifacts()); })) << agent->Stderr();
  fs::remove(Artifacts());
  WriteFile(Artifacts(), "in the way");

  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return ReplayCaughtUp(kIndicators) &&
           Count("SELECT count(*) FROM sink_errors WHERE sent = 0") == kIndicators;
  })) << agent->Stderr();
  EXPECT_NE(agent->Stdout().find("rolling"), std::string::npos) << "the node logger's line";
  EXPECT_EQ(Count("SELECT count(*) FROM sink_errors WHERE name = 'csv_replay'"), kIndicators);

  // Writable again, and the failures past their five-minute hold-off.
  fs::remove(Artifacts());
  Db().Exec("UPDATE sink_errors SET error_date = error_date - 301000000");
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] {
    return Count("SELECT sum(sent) FROM sink_errors") == kIndicators;
  })) << agent->Stderr();

  const auto delivered = CSVIds(Artifacts());
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), StoredIds());
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kIndicators)) << "each resent exactly once";

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(std::chrono::seconds(30)), 0) << agent->Stderr();
}

TEST_F(ReplayE2E, AKilledReplayDeliversEveryStoredIndicatorAfterTheRestart) {
  constexpr int kIndicators = 12000;
  // Slow pages keep the download, and with it the replay, going while the agent is killed.
  SandboxProcess sandbox(dir_.path() / "sandbox", kIndicators,
                         {"--token", "e2e-token", "--latency-ms", "50"});
  WriteConfig(Config(sandbox.port(), "0.s", 250));

  {
    auto agent = StartAgent();
    ASSERT_TRUE(WaitWhileRunning(*agent, [&] { return CSVIds(Artifacts()).size() >= 500; }))
        << agent->Stderr();
    agent->Signal(SIGKILL);
    ASSERT_TRUE(agent->Wait(std::chrono::seconds(20)).has_value());
  }
  EXPECT_LT(CSVIds(Artifacts()).size(), static_cast<std::size_t>(kIndicators))
      << "the kill came before the end";

  auto agent = StartAgent();
  ASSERT_TRUE(WaitWhileRunning(*agent, [&] { return ReplayCaughtUp(kIndicators); }))
      << agent->Stderr();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(std::chrono::seconds(30)), 0) << agent->Stderr();

  const auto delivered = CSVIds(Artifacts());
  const auto stored = StoredIds();
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kIndicators));
  EXPECT_EQ(std::set<std::string>(delivered.begin(), delivered.end()), stored);
  EXPECT_EQ(Db().One("PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace agent::testing
