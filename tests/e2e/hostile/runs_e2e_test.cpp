// Runs of indicators sharing one update time, as bulk updates make them, and indicators without
// an update time at all.

#include <algorithm>

#include "hostile_fixture.h"

namespace agent::testing {
namespace {

// A platform that pages by count alone ends pages inside runs of equal times, and asking
// strictly after the last time of such a page skips the rest of the run.
TEST_F(HostileE2E, RunsOfEqualTimesSplitAcrossPagesAreDownloadedAndDeliveredWhole) {
  constexpr int kIndicators = 3000;
  constexpr int kBulk = 250;
  StartSandbox(kIndicators, {"--split-runs"});
  // A bulk update: 250 indicators stamped with one time, more than a page of the agent's.
  Control("POST", "/_control/indicators",
          fmt::format(R"({{"count": {}, "updated_at": "2030-01-01T00:00:00Z"}})", kBulk));
  Control("POST", "/_control/indicators", R"({"count": 3, "updated_at": "2030-01-02T00:00:00Z"})");
  StartAgent({.page = 100});
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr();
  StopAgent();

  Control("PUT", "/_control/quirks", R"({"split_runs": false})");
  const std::set<std::string> served = Served();
  ASSERT_EQ(served.size(), static_cast<std::size_t>(kIndicators + kBulk + 3));
  EXPECT_EQ(Stored(), static_cast<long>(served.size()));
  const auto delivered = Delivered();
  EXPECT_EQ(std::count_if(served.begin(), served.end(),
                          [&](const std::string& id) { return !delivered.contains(id); }),
            0)
      << "served but never delivered";
  EXPECT_FALSE(Logged("one update time fill a whole page")) << agent_->Stdout();
}

// Beyond the largest page the platform offers, a run cannot be read whole by asking strictly
// after a time. The loss is logged with the time and the size of the page, never silent.
TEST_F(HostileE2E, ARunLongerThanTheLargestPageIsLoggedWithItsTime) {
  StartSandbox(10, {"--split-runs"});
  Control("POST", "/_control/indicators",
          R"({"count": 1200, "updated_at": "2030-01-01T00:00:00.5Z"})");
  Control("POST", "/_control/indicators", R"({"count": 5, "updated_at": "2030-01-02T00:00:00Z"})");
  StartAgent({.page = 1000});
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr();
  StopAgent();

  EXPECT_EQ(Stored(), 10 + 1000 + 5);
  const std::string out = agent_->Stdout();
  const auto line = out.find("one update time fill a whole page");
  ASSERT_NE(line, std::string::npos) << out;
  const std::string text = out.substr(line, out.find('\n', line) - line);
  EXPECT_NE(text.find("\"updated_at\":\"2030-01-01T00:00:00.500000"), std::string::npos) << text;
  EXPECT_NE(text.find("\"received\":1000"), std::string::npos) << text;
}

// A bulk update stamps many indicators with one time; the replay reads 100 at a time.
TEST_F(HostileE2E, ARunOfEqualTimesLongerThanAReplayBatchReachesTheTargetWhole) {
  StartSandbox(50);
  Control("POST", "/_control/indicators",
          R"({"count": 250, "updated_at": "2030-01-01T00:00:00Z"})");
  Control("POST", "/_control/indicators", R"({"count": 30, "updated_at": "2030-01-02T00:00:00Z"})");
  StartAgent();
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr();
  const auto delivered = Delivered();
  EXPECT_EQ(delivered.size(), 330U);
  EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                          [](const auto& row) { return row.second > 1; }),
            0);

  // Killed and started again, the agent may resend the last run, but it loses nothing.
  agent_->Signal(SIGKILL);
  ASSERT_TRUE(agent_->Wait(std::chrono::seconds(20)).has_value());
  Control("POST", "/_control/indicators",
          R"({"count": 120, "updated_at": "2030-01-03T00:00:00Z"})");
  StartAgent();
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp() && Stored() == 450; })) << agent_->Stderr();
  StopAgent();
  EXPECT_EQ(Delivered().size(), 450U);
}

// An indicator without an update time is kept and delivered; as the last object of a page it
// must not send the download back to the beginning. Stored at time 0 it would lie behind every
// replay cursor that had moved, so it is stored at the time of its page, also when it arrives
// long after the replay has passed everything before it.
TEST_F(HostileE2E, IndicatorsWithoutUpdateTimeAreStoredAndDeliveredWithoutRestartingTheDownload) {
  constexpr int kIndicators = 1000;
  constexpr int kLater = 250;
  // Pages of exactly 100: the 100th object of every page, its last, has no time.
  StartSandbox(kIndicators, {"--split-runs", "--null-times", "100", "--null-elements", "30"});
  StartAgent({.page = 100});
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr() << agent_->Stdout();
  EXPECT_EQ(Delivered().size(), static_cast<std::size_t>(kIndicators));
  // About one request per page of 100, plus the catalogue before each; a download that went
  // back to the start would make many more.
  const std::string stats = Control("GET", "/_control/stats");
  const auto at = stats.find("\"/api/v2/feeds\":");
  ASSERT_NE(at, std::string::npos) << stats;
  EXPECT_LT(std::atol(stats.c_str() + at + 16), 40) << stats;

  // Now that the replay has passed everything stored, more arrive, two of them without a time.
  Control("POST", "/_control/indicators", fmt::format(R"({{"count": {}}})", kLater));
  ASSERT_TRUE(WaitWhileRunning([&] { return Stored() == kIndicators + kLater && CaughtUp(); }))
      << agent_->Stderr();
  StopAgent();

  EXPECT_EQ(Count("SELECT count(*) FROM feeds WHERE updated_at <= 0"), 0);
  EXPECT_EQ(Delivered().size(), static_cast<std::size_t>(kIndicators + kLater));
  EXPECT_TRUE(Logged("indicators without an update time are stored at the time of their page"));
}

// A full page that ends in a run keeps the run for the next page, which starts at the run's time.
// An indicator without a time just before the run may be older than that: it is handed on with
// this page, or no later page would hold it.
TEST_F(HostileE2E, AnIndicatorWithoutUpdateTimeBeforeATrailingRunIsNotLeftBehind) {
  // Indicators 50 and 100 (by index from 1) come without a time.
  StartSandbox(0, {"--split-runs", "--null-times", "50"});
  for (int second = 0; second < 50; ++second) {
    Control("POST", "/_control/indicators",
            fmt::format(R"({{"count": 1, "updated_at": "2030-01-01T00:00:{:02}Z"}})", second));
  }
  // A run of 60 starts after the 50th and ends the first page of 100.
  Control("POST", "/_control/indicators", R"({"count": 60, "updated_at": "2030-01-02T00:00:00Z"})");
  Control("POST", "/_control/indicators", R"({"count": 1, "updated_at": "2030-01-03T00:00:00Z"})");
  StartAgent({.page = 100});
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr();
  StopAgent();

  EXPECT_EQ(Stored(), 111) << agent_->Stdout();
  EXPECT_EQ(Delivered().size(), 111U);
}

}  // namespace
}  // namespace agent::testing
