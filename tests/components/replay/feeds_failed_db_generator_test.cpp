/*
 * Runs the generator that resends failed indicators against a real database file, with a recording
 * sink at the end of its queue. Rows in sink_errors are planted with a chosen age, or left behind
 * by a replay whose sink refuses everything. The generator then works in its own thread, and a
 * test waits for the log line saying that no due failure is left before it compares the sink's
 * batches with the rows. Those rows carry the outcome: the sent flag, the last error text and a
 * renewed error_date.
 */
#include "components/generators/replay/feeds_failed_db_generator.h"

#include "replay_fixture.h"

namespace agent::components {
namespace {

using agent::testing::FeedID;
using agent::testing::FeedIDText;
using agent::testing::Feeds;
using testing::Deliver;
using testing::FailedGeneratorConfig;
using testing::ReplayTest;
using testing::Running;

// In microseconds, the unit that error_date is compared and shifted in.
constexpr std::int64_t kMinute = 60'000'000;

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class FailedReplayTest : public ReplayTest {
 protected:
  /// Records a failure of indicator `n` for `target`, made `age` old.
  void Fail(int n, const std::string& target, std::int64_t age) {
    // The upsert is given no date, so the row is aged afterwards by subtracting from error_date in
    // SQL.
    domain::SinkError tmpl;
    tmpl.Name = target;
    ASSERT_TRUE(service_->UpsertFailedFeeds(Context(), {{FeedID(n), "first failure"}}, tmpl));
    sql_->Exec(
        fmt::format("UPDATE sink_errors SET error_date = error_date - {} WHERE feed_id = '{}' "
                    "AND name = '{}'",
                    age, FeedIDText(n), target));
  }

  /// sent|error_msg|whether error_date is at or after `since`.
  std::string Row(int n, const std::string& target, std::int64_t since) {
    // One joins the columns with '|': "1||1" reads as sent, no error text, date renewed since
    // `since`; "0|first failure|0" is a row left untouched.
    return sql_->One(
        fmt::format("SELECT sent, error_msg, error_date >= {} FROM sink_errors "
                    "WHERE feed_id = '{}' AND name = '{}'",
                    since, FeedIDText(n), target));
  }

  // A batch of another size gives its size in brackets, such as "<2>", so an id comparison fails
  // visibly.
  static std::string IdOf(const json::List& batch) {
    return batch.size() == 1 ? *batch[0].Find("id")->AsString()
                             : "<" + std::to_string(batch.size()) + ">";
  }
};

// The hold-off is five minutes: ages 6 and 7 are due and go out as 2, then 1, while age 4 stays.
// Indicator 4 is the oldest but belongs to another target.
TEST_F(FailedReplayTest, ResendsDueFailuresOneAtATimeOldestFirstAndMarksThemSent) {
  Store(Feeds(1, 4));
  Fail(1, "csv", 6 * kMinute);
  Fail(2, "csv", 7 * kMinute);
  Fail(3, "csv", 4 * kMinute);  // not due yet
  Fail(4, "other", 10 * kMinute);
  // Taken after the failures are planted, so a date at or after it can only come from the run.
  const auto start = NowMicros();

  auto generator = New<FeedsFailedDBGenerator>(FailedGeneratorConfig("csv"));
  // Declared after the generator and so destroyed first: its destructor cancels and joins the
  // thread that uses the generator.
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no failed feeds read from db"));

  std::vector<std::string> ids;
  for (const auto& batch : running.Sink().Batches()) ids.push_back(IdOf(batch));
  EXPECT_EQ(ids, (std::vector<std::string>{FeedIDText(2), FeedIDText(1)}));
  EXPECT_EQ(Row(1, "csv", start), "1||1");
  EXPECT_EQ(Row(2, "csv", start), "1||1");
  EXPECT_EQ(Row(3, "csv", start), "0|first failure|0");
  EXPECT_EQ(Row(4, "other", start), "0|first failure|0");
  std::vector<std::string> totals;
  for (const auto& line : log_->WithMessage("")) {
    if (line.fields.contains("reprocessed")) totals.push_back(line.Text("reprocessed"));
  }
  // The field is a running total, 1 after the first resend and 2 after the second.
  EXPECT_EQ(totals, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sql_->One("SELECT count(*) FROM sink_errors"), "4") << "rows stay after a resend";
}

TEST_F(FailedReplayTest, AFailureWhoseIndicatorIsGoneHoldsNoLaterFailureBack) {
  Store(Feeds(1, 3));
  Fail(1, "csv", 9 * kMinute);
  Fail(3, "csv", 6 * kMinute);
  // Indicator 1 goes (a row written for it before a store reset, say): its failure is the
  // oldest and can never be resent.
  sql_->Exec(fmt::format("DELETE FROM feeds WHERE id = '{}'", FeedIDText(1)));

  auto generator = New<FeedsFailedDBGenerator>(FailedGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no failed feeds read from db"));

  // Only indicator 3 arrives, although the orphaned failure is older and would be picked first.
  ASSERT_EQ(running.Sink().Sizes(), std::vector<std::size_t>{1});
  EXPECT_EQ(*running.Sink().Batches()[0][0].Find("id")->AsString(), FeedIDText(3));
  EXPECT_EQ(
      sql_->One(fmt::format("SELECT sent FROM sink_errors WHERE feed_id = '{}'", FeedIDText(3))),
      "1");
}

TEST_F(FailedReplayTest, AResendThatFailsAgainWaitsAnotherHoldOff) {
  Store(Feeds(1, 2));
  Fail(1, "csv", 6 * kMinute);
  Fail(2, "csv", 8 * kMinute);
  const auto start = NowMicros();

  // The sink names another indicator too: a resend does not consult such a list.
  auto generator = New<FeedsFailedDBGenerator>(FailedGeneratorConfig("csv"));
  Running running(*generator, [](std::size_t, const json::List&) -> std::optional<Error> {
    return Error::From(domain::AppError<std::vector<domain::IndicatorError>>{
        "still down", {{FeedID(7), "other"}}});
  });
  ASSERT_TRUE(Logged("no failed feeds read from db"));

  // A failed resend renews error_date, which takes the row out of the due ones; with the old date
  // it would be picked again at once.
  EXPECT_EQ(running.Sink().Sizes(), (std::vector<std::size_t>{1, 1})) << "each tried once";
  EXPECT_EQ(Row(1, "csv", start), "0|still down|1");
  EXPECT_EQ(Row(2, "csv", start), "0|still down|1");
  // Still two rows: indicator 7, named by the sink's error, got none.
  EXPECT_EQ(sql_->One("SELECT count(*) FROM sink_errors"), "2");
  EXPECT_EQ(log_->WithMessage("failed to resend feed indicators to sink").size(), 2u);
}

TEST_F(FailedReplayTest, AFailureWhoseBodyIsNoRecordWaitsInsteadOfSpinning) {
  auto feeds = Feeds(1, 1);
  feeds[0].Body = "{broken";
  Store(feeds);
  Fail(1, "csv", 6 * kMinute);
  const auto start = NowMicros();

  auto generator = New<FeedsFailedDBGenerator>(FailedGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no failed feeds read from db"));

  // The body cannot be parsed, so nothing is sent; the row gets the parse error and a new date,
  // and the run can end.
  EXPECT_TRUE(running.Sink().Batches().empty());
  EXPECT_EQ(Row(1, "csv", start), "0|failed to unmarshal feed indicator body|1");
}

TEST_F(FailedReplayTest, FailedBatchesReachTheTargetThroughTheResend) {
  Store(Feeds(1, 3));
  {
    // The inner scope ends the replay thread before the rows are aged and the resend starts.
    auto replay = New<FeedsDBGenerator>(testing::DBGeneratorConfig("csv"));
    Running running(*replay, [](std::size_t, const json::List&) -> std::optional<Error> {
      return Error("disk full");
    });
    ASSERT_TRUE(Logged("no feeds read from db"));
  }
  // One microsecond past the hold-off makes all three rows due.
  sql_->Exec(fmt::format("UPDATE sink_errors SET error_date = error_date - {}", 5 * kMinute + 1));

  auto resend = New<FeedsFailedDBGenerator>(FailedGeneratorConfig("csv"));
  Running running(*resend, Deliver);
  ASSERT_TRUE(Logged("no failed feeds read from db"));
  // A set, because this test does not fix the order of the resends.
  std::set<std::string> ids;
  for (const auto& batch : running.Sink().Batches()) ids.insert(IdOf(batch));
  EXPECT_EQ(ids, (std::set<std::string>{FeedIDText(1), FeedIDText(2), FeedIDText(3)}));
  EXPECT_EQ(sql_->One("SELECT count(*), sum(sent) FROM sink_errors"), "3|3");
}

}  // namespace
}  // namespace agent::components
