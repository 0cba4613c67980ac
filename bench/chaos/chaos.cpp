// The chaos run: the built sandbox answering with random faults (5xx with and without a body,
// answers slower than the agent's time-out, bodies that are not JSON, cut in half or cut off,
// HTML pages, redirects and 204s in the platform's place), indicators without an update time, one
// catalogue change and one bulk update of 500 indicators sharing one time, while the built agent
// downloads into its database and replays into CSV files and is killed with SIGKILL at random
// moments and started again. When the time is up the faults stop, the agent catches up once more
// and stops, and the run checks and prints:
//
// - every indicator the sandbox serves is in the database and in a CSV file at least once;
// - PRAGMA integrity_check of the database is "ok";
// - the peak memory of later starts is not above that of earlier ones (no growth across
//   restarts);
// - no file under workdir/ holds the agent's credential.
//
//   chaos [--seconds 600] [--seed 1] [--indicators 20000]
//
// `ctest -R chaos_ci` runs it for 60 seconds.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chaos_run.h"
#include "e2e/hostile/hostile_fixture.h"

namespace agent::testing {
namespace {

constexpr std::string_view kToken = "e2e-token";

/// The peak resident memory of a running process in MiB, from /proc; 0 when it is gone.
double PeakMiB(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

class Chaos : public HostileE2E {
 protected:
  /// Renames the first feed of the catalogue: the catalogue hash changes.
  void ChangeCatalogue() {
    std::string tree = Control("GET", "/_control/tree");
    const auto at = tree.find("\"name\":\"");
    ASSERT_NE(at, std::string::npos) << tree;
    tree.insert(at + 8, "chaos ");
    Control("PUT", "/_control/tree", tree);
  }
};

TEST_F(Chaos, NothingServedIsLostWhateverThePlatformAnswersAndHoweverTheAgentDies) {
  const ChaosOptions& options = RunOptions();
  std::mt19937 random(options.seed);
  // Every 97th indicator comes without an update time, as some platforms send them.
  StartSandbox(options.indicators, {"--seed", std::to_string(options.seed), "--null-times", "97"});
  // Rules are tried in order; a latency adds up with whatever answers after it. The 6-second
  // latency is past the agent's 5-second time-out.
  Control("POST", "/_control/faults", R"([
    {"kind": "latency", "latency_ms": 6000, "rate": 0.1},
    {"kind": "status", "status": 503, "rate": 0.2},
    {"kind": "reply", "status": 502, "rate": 0.125},
    {"kind": "invalid", "rate": 0.05},
    {"kind": "html", "rate": 0.03},
    {"kind": "truncate", "rate": 0.03},
    {"kind": "drop", "rate": 0.03},
    {"kind": "unwrap", "rate": 0.03},
    {"kind": "redirect", "rate": 0.02},
    {"kind": "no_content", "rate": 0.02}
  ])");

  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  const auto at_share = [&](double share) {
    return start + std::chrono::milliseconds(static_cast<long>(options.seconds * 1000 * share));
  };
  const auto bulk_at = at_share(0.2);
  const auto catalogue_at = at_share(0.45);
  bool bulk_done = false;
  bool catalogue_done = false;
  std::vector<double> peaks;
  int kills = 0;
  std::uniform_int_distribution<int> life_ms(500, 8000);
  std::uniform_int_distribution<int> added(0, 200);

  while (std::chrono::steady_clock::now() < end) {
    StartAgent({.page = 500});
    const auto kill_at = std::min(
        end, std::chrono::steady_clock::now() + std::chrono::milliseconds(life_ms(random)));
    // New data keeps arriving while the agent runs, and the two single events happen once.
    Control("POST", "/_control/indicators", fmt::format(R"({{"count": {}}})", added(random)));
    while (std::chrono::steady_clock::now() < kill_at) {
      const auto now = std::chrono::steady_clock::now();
      if (!bulk_done && now >= bulk_at) {
        Control("POST", "/_control/indicators", R"({"count": 500})");
        bulk_done = true;
      }
      if (!catalogue_done && now >= catalogue_at) {
        ChangeCatalogue();
        catalogue_done = true;
      }
      std::this_thread::sleep_until(std::min(kill_at, now + std::chrono::milliseconds(100)));
    }
    peaks.push_back(PeakMiB(agent_->pid()));
    agent_->Signal(SIGKILL);
    ASSERT_TRUE(agent_->Wait(std::chrono::seconds(30)).has_value());
    ++kills;
  }
  if (!bulk_done) Control("POST", "/_control/indicators", R"({"count": 500})");
  if (!catalogue_done) ChangeCatalogue();

  // Faults off: one more start must catch up with everything.
  const std::string faults = Control("GET", "/_control/faults");
  const std::string stats = Control("GET", "/_control/stats");
  Control("DELETE", "/_control/faults");
  const std::set<std::string> served = Served();
  StartAgent({.page = 500});
  const bool caught_up =
      WaitWhileRunning([&] { return CaughtUp() && Stored() >= static_cast<long>(served.size()); },
                       std::chrono::seconds(300));
  // The replay of the last batch may still be under way; wait for the files to hold it.
  WaitWhileRunning(
      [&] {
        const auto delivered = Delivered();
        return std::all_of(served.begin(), served.end(),
                           [&](const std::string& id) { return delivered.contains(id); });
      },
      std::chrono::seconds(120));
  peaks.push_back(PeakMiB(agent_->pid()));
  StopAgent();
  EXPECT_TRUE(caught_up) << agent_->Stdout().substr(0, 4000);

  std::set<std::string> stored;
  for (const auto& id : Db().Rows("SELECT lower(id) FROM feeds")) stored.insert(id);
  const auto delivered = Delivered();
  long rows = 0;
  for (const auto& [id, times] : delivered) rows += times;
  const auto missing = [&](const auto& have) {
    return std::count_if(served.begin(), served.end(),
                         [&](const std::string& id) { return !have.contains(id); });
  };
  const long lost_store = missing(stored);
  const long lost_csv = missing(delivered);
  const std::string integrity = Db().One("PRAGMA integrity_check");
  const auto leaks = FilesHolding(Workdir() / "workdir", Workdir(), kToken);

  // Growth: the later half of the starts against the earlier half.
  const std::size_t half = peaks.size() / 2;
  const double early = half > 0 ? *std::max_element(peaks.begin(), peaks.begin() + half) : 0;
  const double late = *std::max_element(peaks.begin() + half, peaks.end());
  std::string per_start;
  for (double peak : peaks) per_start += fmt::format("{:.0f} ", peak);

  fmt::print("chaos run                  {} s, seed {}\n", options.seconds, options.seed);
  fmt::print("kills (SIGKILL)            {}\n", kills);
  fmt::print("API requests / faults      {} / {} ({})\n", NumberAfter(stats, "total"),
             NumberAfter(stats, "faults_injected"), faults.size() > 200 ? "see rules" : faults);
  fmt::print("indicators served          {}\n", served.size());
  fmt::print("indicators stored          {} (lost {})\n", stored.size(), lost_store);
  fmt::print("indicators delivered       {} in {} rows (lost {})\n", delivered.size(), rows,
             lost_csv);
  fmt::print("integrity_check            {}\n", integrity);
  fmt::print("peak MiB per start         {}\n", per_start);
  fmt::print("peak MiB early / late      {:.0f} / {:.0f}\n", early, late);
  fmt::print("files with the credential  {}\n", leaks.size());

  EXPECT_EQ(lost_store, 0);
  EXPECT_EQ(lost_csv, 0);
  EXPECT_EQ(integrity, "ok");
  EXPECT_TRUE(leaks.empty()) << leaks.front();
  // Each start's peak depends on how far it got before the kill; the later starts may not go
  // beyond the earlier ones by more than that noise.
  if (half > 0) {
    EXPECT_LE(late, early * 1.25 + 16) << per_start;
  }
}

}  // namespace
}  // namespace agent::testing

int main(int argc, char** argv) {
  return agent::testing::RunChaos(argc, argv, {.seconds = 600, .seed = 1, .indicators = 20'000});
}
