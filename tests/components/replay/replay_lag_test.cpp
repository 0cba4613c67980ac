// What the replay generators do for agentctl: keep a cursor an operator moved while a batch was
// in flight, and keep the lag gauges of their target current.

#include <algorithm>
#include <map>

#include "components/generators/replay/feeds_db_generator.h"
#include "components/generators/replay/feeds_failed_db_generator.h"
#include "replay_fixture.h"
#include "repository/targets_repo.h"

namespace agent::components {
namespace {

using namespace std::chrono_literals;
using agent::testing::FeedID;
using agent::testing::FeedIDText;
using agent::testing::Feeds;
using testing::DBGeneratorConfig;
using testing::Deliver;
using testing::FailedGeneratorConfig;
using testing::ReplayTest;
using testing::Running;

/// The value of `family`'s sample for target `target`, or -1 when there is none.
double Sample(const metrics::Registry& registry, const std::string& family,
              const std::string& target) {
  const std::string text = registry.Render();
  const std::string head = family + "{target=\"" + target + "\"} ";
  const auto at = text.find(head);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + head.size()));
}

std::string IdOf(const json::Value& record) { return *record.Find("id")->AsString(); }

class ReplayLagTest : public ReplayTest {
 protected:
  void SetUp() override {
    ReplayTest::SetUp();
    targets_ = repository::NewTargets(db_);
    lag_ = *metrics::LagMetrics::Register(registry_);
  }

  template <class Generator, class Config>
  std::unique_ptr<Generator> WithLag(const Config& cfg) {
    auto generator = std::make_unique<Generator>(service_, 10ms, LagReporter(targets_, lag_));
    generator->SetLogger(log::Logger(log_, log::Level::Debug));
    EXPECT_TRUE(generator->Init(cfg));
    return generator;
  }

  double Backlog(const std::string& target) {
    return Sample(registry_, "delivery_backlog", target);
  }

  std::shared_ptr<domain::TargetsRepo> targets_;
  metrics::Registry registry_;
  std::shared_ptr<metrics::LagMetrics> lag_;
};

TEST_F(ReplayLagTest, ACursorMovedBackWhileABatchIsInFlightIsKept) {
  Store(Feeds(1, 250));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  // While the first batch waits for its answer, an operator moves the cursor back to just
  // before indicator 51: the generator must not write its own cursor over that, neither for that
  // batch nor for the ones out with it, and goes on from there.
  Running running(*generator, [&](std::size_t batch, const json::List&) -> std::optional<Error> {
    if (batch == 0) {
      EXPECT_TRUE(targets_->MoveCursor(Context(), "csv", 1050));
    }
    return std::nullopt;
  });
  ASSERT_TRUE(Logged("no feeds read from db"));
  EXPECT_TRUE(Logged("cursor moved meanwhile, kept"));

  std::map<std::string, int> seen;
  for (const auto& batch : running.Sink().Batches()) {
    for (const auto& record : batch) ++seen[IdOf(record)];
  }
  for (int n = 1; n <= 250; ++n) {
    EXPECT_EQ(seen[FeedIDText(n)], n > 50 ? 2 : 1) << "indicator " << n;
  }
  EXPECT_EQ(IdOf(running.Sink().Batches()[3][0]), FeedIDText(51));
  EXPECT_EQ(log_->WithMessage("cursor moved meanwhile, kept").size(), 1u);
  EXPECT_EQ(Cursor("csv"), "1250");
}

TEST_F(ReplayLagTest, TheGaugesFollowTheRunAndEndAtWhatIsLeftToResend) {
  Store(Feeds(1, 250));
  std::vector<double> backlog_seen;
  std::vector<double> age_seen;
  auto generator = WithLag<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(
      *generator, [&](std::size_t batch, const json::List& records) -> std::optional<Error> {
        backlog_seen.push_back(Backlog("csv"));
        age_seen.push_back(Sample(registry_, "delivery_oldest_undelivered_age_seconds", "csv"));
        EXPECT_EQ(IdOf(records.front()), FeedIDText(batch == 0 ? 1 : batch == 1 ? 101 : 201));
        if (batch == 2) return Error("target down");
        return std::nullopt;
      });
  ASSERT_TRUE(Logged("no feeds read from db"));

  // Counted once at the start, then counted down by what each settled batch handed on; batches
  // are out before the ones ahead of them are settled.
  ASSERT_EQ(backlog_seen.size(), 3u);
  EXPECT_EQ(backlog_seen.front(), 250);
  EXPECT_TRUE(std::is_sorted(backlog_seen.rbegin(), backlog_seen.rend()));
  for (double left : backlog_seen) EXPECT_TRUE(left == 250 || left == 150 || left == 50) << left;
  // The stored times are microseconds after the epoch: decades old.
  for (double age : age_seen) EXPECT_GT(age, 50.0 * 365 * 24 * 3600);
  EXPECT_EQ(Backlog("csv"), 0);
  EXPECT_EQ(Sample(registry_, "delivery_oldest_undelivered_age_seconds", "csv"), 0);
  EXPECT_EQ(Sample(registry_, "delivery_failures_waiting", "csv"), 50)
      << "the failed batch's indicators wait for their resend";
}

TEST_F(ReplayLagTest, AResendRunCountsTheFailuresThatAreLeft) {
  Store(Feeds(1, 3));
  const std::int64_t long_ago = std::chrono::duration_cast<std::chrono::microseconds>(
                                    (std::chrono::system_clock::now() - 1h).time_since_epoch())
                                    .count();
  ASSERT_TRUE(service_->UpdateSinkState(Context(), "csv", 1003, service_->Generation()));
  for (int n = 1; n <= 3; ++n) {
    sql_->Exec(
        fmt::format("INSERT INTO sink_errors (feed_id, name, sent, error_date, error_msg) "
                    "VALUES ('{}', 'csv', 0, {}, 'down')",
                    FeedIDText(n), long_ago + n));
  }
  auto generator = WithLag<FeedsFailedDBGenerator>(FailedGeneratorConfig("csv"));
  // The second resend fails again and waits another five minutes.
  Running running(*generator, [&](std::size_t batch, const json::List&) -> std::optional<Error> {
    if (batch == 1) return Error("still down");
    return std::nullopt;
  });
  ASSERT_TRUE(Logged("no failed feeds read from db"));
  EXPECT_EQ(Sample(registry_, "delivery_failures_waiting", "csv"), 1);
  EXPECT_EQ(Backlog("csv"), -1) << "the resend leaves the backlog to the replay generator";
}

TEST_F(ReplayLagTest, WithoutMetricsNothingIsCountedOrKept) {
  Store(Feeds(1, 10));
  auto generator = std::make_unique<FeedsDBGenerator>(service_, 10ms, LagReporter());
  generator->SetLogger(log::Logger(log_, log::Level::Debug));
  ASSERT_TRUE(generator->Init(DBGeneratorConfig("csv")));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no feeds read from db"));
  EXPECT_EQ(registry_.Render(), "");
  EXPECT_TRUE(log_->WithMessage("refresh lag metrics").empty());
}

}  // namespace
}  // namespace agent::components
