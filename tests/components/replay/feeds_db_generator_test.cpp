/*
 * Runs the replay generator over a database of stored indicators and checks what reaches the sink,
 * where the cursor ends and which failures are recorded. Indicators are read in order of update
 * time after the cursor stored under the generator's name, sent in batches of at most a hundred,
 * and settled in the order read: failures go to sink_errors, then the cursor moves. Running
 * answers each batch through a callback, while HeldRun leaves the answers to the test. Most tests
 * wait for "no feeds read from db", logged once the generator has caught up, before they look at
 * the tables.
 */
#include "components/generators/replay/feeds_db_generator.h"

#include "components/generators/replay/feeds_failed_db_generator.h"
#include "replay_fixture.h"
#include "runtime/component_registry.h"

namespace agent::components {
namespace {

using agent::testing::Feed;
using agent::testing::FeedIDText;
using agent::testing::Feeds;
using testing::DBGeneratorConfig;
using testing::Deliver;
using testing::HeldRun;
using testing::ReplayTest;
using testing::Running;
using Refused = domain::AppError<std::vector<domain::IndicatorError>>;

// Feeds(1, 250) stores n1 to n250 with update times 1001 to 1250, so the cursor ends on the time
// of the last one. The "processed" totals add up over the run instead of giving the size of each
// batch.
TEST_F(ReplayTest, ReplaysEveryStoredIndicatorInBatchesOfAHundredAfterTheCursor) {
  Store(Feeds(1, 250));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(running.Sink().Sizes(), (std::vector<std::size_t>{100, 100, 50}));
  EXPECT_EQ(Cursor("csv"), "1250");
  std::vector<std::string> totals;
  for (const auto& line : log_->WithMessage("")) {
    if (line.fields.contains("processed")) totals.push_back(line.Text("processed"));
  }
  EXPECT_EQ(totals, (std::vector<std::string>{"100", "200", "250"}));
  // Oldest first, each record the stored body.
  const auto batches = running.Sink().Batches();
  EXPECT_EQ(*batches[0][0].Find("id")->AsString(), FeedIDText(1));
  EXPECT_EQ(*batches[1][0].Find("id")->AsString(), FeedIDText(101));
  EXPECT_EQ(*batches[2].back().Find("id")->AsString(), FeedIDText(250));
  EXPECT_TRUE(sql_->Rows("SELECT * FROM sink_errors").empty());
}

TEST_F(ReplayTest, RunsOfEqualUpdateTimesAreHandedOnWholeAndOnceWhateverTheirLength) {
  // A run straddling the first page boundary, and one of 250 (a bulk update) spanning three
  // batches.
  std::vector<domain::FeedIndicator> feeds;
  // Times equal n except in two runs: n98 to n103 share 98, across the page end at 100, and n150
  // to n399 share 150. A cursor that holds just a time cannot point into such a run, so the
  // generator has to keep track of which members it has handed on.
  for (int n = 1; n <= 500; ++n) {
    std::int64_t time = n;
    if (n >= 98 && n <= 103) time = 98;
    if (n >= 150 && n <= 399) time = 150;
    feeds.push_back(Feed(n, time));
  }
  Store(feeds);
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no feeds read from db"));

  // Counting per id and comparing whole maps catches both an indicator left out at a page end and
  // one sent twice.
  std::map<std::string, int> seen;
  for (const auto& batch : running.Sink().Batches()) {
    for (const auto& record : batch) ++seen[*record.Find("id")->AsString()];
  }
  std::map<std::string, int> want;
  for (int n = 1; n <= 500; ++n) want[FeedIDText(n)] = 1;
  EXPECT_EQ(seen, want);
  EXPECT_EQ(Cursor("csv"), "500");
}

// The cursor is exclusive: reading resumes at times later than it. Storing 7000 too early would
// hide the unsent rest of the run after a restart.
TEST_F(ReplayTest, WhileALongRunIsHandedOnTheStoredCursorStaysBeforeIt) {
  // 250 indicators of one time. A restart starts from the stored cursor, so until the run is
  // passed that cursor must see all of it again (at least once), never skip its rest.
  std::vector<domain::FeedIndicator> feeds;
  for (int n = 1; n <= 250; ++n) feeds.push_back(Feed(n, 7000));
  Store(feeds);
  std::vector<std::string> cursors;
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, [&](std::size_t, const json::List&) -> std::optional<Error> {
    // The cursor a restart would start from while this batch is out.
    cursors.push_back(Cursor("csv"));
    return std::nullopt;
  });
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(running.Sink().Sizes(), (std::vector<std::size_t>{100, 100, 50}));
  // 6999 is one below the time of the run, so a restart from it reads all 250 again. Later batches
  // may still see 0, because they can go out before the first one is settled.
  for (const auto& cursor : cursors) EXPECT_TRUE(cursor == "0" || cursor == "6999") << cursor;
  // Once the last batch of the run is settled nothing of time 7000 is left, and the cursor may
  // take that time itself.
  EXPECT_EQ(Cursor("csv"), "7000");
}

TEST_F(ReplayTest, ACursorMovedBackMidRunSeesTheIndicatorsHandedOnAtItsOldBoundaryAgain) {
  // n98..n103 share a time, so the first page ends on a boundary: the cursor stops at 97 and
  // n98..n100 are remembered as handed on. A catalogue change then resets the cursor to 0, here
  // once by a trigger right after the generator writes 97, while the second batch is out.
  std::vector<domain::FeedIndicator> feeds;
  for (int n = 1; n <= 150; ++n) feeds.push_back(Feed(n, n >= 98 && n <= 103 ? 98 : n));
  Store(feeds);
  // The reset_once row limits the trigger to one firing. The replay passes 97 again after the
  // reset, and without this guard the cursor would be put back each time and the generator would
  // not catch up.
  sql_->Exec(R"(CREATE TABLE reset_once(done INTEGER);
    CREATE TRIGGER catalogue_change AFTER UPDATE ON sink_states
    WHEN NEW."from" = 97 AND NOT EXISTS (SELECT 1 FROM reset_once) BEGIN
      INSERT INTO reset_once VALUES (1);
      UPDATE sink_states SET "from" = 0 WHERE name = NEW.name;
    END)");
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(sql_->One("SELECT count(*) FROM reset_once"), "1");
  // The batch out when the cursor moved leaves it where the other writer put it, and everything
  // from there comes again.
  EXPECT_EQ(log_->WithMessage("cursor moved meanwhile, kept").size(), 1u);
  // The first 100 and 50 come from the pass before the reset was noticed, the second pair from the
  // new pass starting at 0.
  EXPECT_EQ(running.Sink().Sizes(), (std::vector<std::size_t>{100, 50, 100, 50}));
  const auto batches = running.Sink().Batches();
  ASSERT_EQ(batches.size(), 4u);
  EXPECT_EQ(*batches[2][0].Find("id")->AsString(), FeedIDText(1));
  // Index 97 is n98, the first of those remembered as handed on at the old boundary. If that
  // memory outlived the moved cursor, n98 to n100 would be missing from this batch.
  EXPECT_EQ(*batches[2][97].Find("id")->AsString(), FeedIDText(98));
  EXPECT_EQ(*batches[3][0].Find("id")->AsString(), FeedIDText(101));
  EXPECT_EQ(Cursor("csv"), "150");
}

// A catalogue change drops the store while a batch read before it is with the sink; the store
// is then filled again by the download. Neither the batch's cursor nor its failures may land in
// the fresh tables.
TEST_F(ReplayTest, AStoreResetWhileABatchIsOutWritesNothingForThatBatch) {
  struct Case {
    const char* name;
    std::optional<Error> answer;
  };
  const Case cases[] = {{"delivered", std::nullopt}, {"failed", Error("503 unavailable")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty store, and its name doubles as the generator's name, so the
    // two do not share a cursor.
    ASSERT_TRUE(repo_->Drop(Context()));
    Store(Feeds(1, 150));
    auto generator = New<FeedsDBGenerator>(DBGeneratorConfig(c.name));
    Running running(*generator, [&](std::size_t batch, const json::List&) -> std::optional<Error> {
      // Only the first batch triggers the reset. It happens inside the sink's callback, so the
      // batch is certain to be unanswered when its store disappears.
      if (batch != 0) return std::nullopt;
      EXPECT_TRUE(repo_->Drop(Context()));
      Store(Feeds(1, 30));
      return c.answer;
    });
    // Both cases write to the same log, so the second one has to wait for the second such line.
    ASSERT_TRUE(Logged("no feeds read from db", c.answer ? 2 : 1));

    // The re-downloaded indicators all reach the target, from a cursor the reset left at 0. The
    // rest of the old store may have been read, and sent, before the reset.
    const auto sizes = running.Sink().Sizes();
    // Two batches are 100 and 30; a third, the 50 left of the old store, may come between them if
    // it was read before the reset.
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes.front(), 100u);
    EXPECT_EQ(sizes.back(), 30u);
    EXPECT_LE(sizes.size(), 3u);
    // 1030 is the time of the last indicator in the refilled store. Had the old batch written its
    // cursor, 1100, the new indicators up to 1030 would have been skipped.
    EXPECT_EQ(Cursor(c.name), "1030");
    EXPECT_EQ(sql_->One("SELECT count(*) FROM sink_errors"), "0");
  }
}

// 450 indicators make four full batches and one of 50. The fifth goes out only after the oldest
// has been answered, as the number of unanswered batches is limited.
TEST_F(ReplayTest, SeveralBatchesAreOutAtOnceAndSettleInTheOrderTheyWereRead) {
  Store(Feeds(1, 450));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  HeldRun run(*generator);
  ASSERT_TRUE(run.Sink().WaitForBatches(FeedsDBGenerator::kBatchesInFlight));

  // Answers in reverse order, the second a failure: nothing is settled while the oldest is out.
  run.Sink().Answer(3, std::nullopt);
  run.Sink().Answer(2, std::nullopt);
  run.Sink().Answer(1, Error("503 unavailable"));
  EXPECT_EQ(Cursor("csv"), "0");
  EXPECT_TRUE(sql_->Rows("SELECT * FROM sink_errors").empty());
  // This answer releases the three that came early: the batches now settle from the oldest on, and
  // the failure of the second is recorded in its turn.
  run.Sink().Answer(0, std::nullopt);
  ASSERT_TRUE(run.Sink().WaitForBatches(5));
  run.Sink().Answer(4, std::nullopt);
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(run.Sink().Sizes(), (std::vector<std::size_t>{100, 100, 100, 100, 50}));
  EXPECT_EQ(Cursor("csv"), "1450");
  // Only the second batch failed, so the recorded indicators are exactly n101 to n200, although
  // the cursor has passed all 450.
  EXPECT_EQ(sql_->One("SELECT count(*), min(feed_id), max(feed_id) FROM sink_errors"),
            fmt::format("100|{}|{}", FeedIDText(101), FeedIDText(200)));
}

TEST_F(ReplayTest, AnIndicatorUpdatedWhileItsBatchIsOutIsNotSentAgainUntilThatBatchIsSettled) {
  Store(Feeds(1, 300));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  HeldRun run(*generator);
  // All 300 indicators are with the sink before the change is stored, so the new state of n150 can
  // only come in a page of its own.
  ASSERT_TRUE(run.Sink().WaitForBatches(3));
  // n150, out in the second batch, changes: its new state sorts after everything read so far.
  auto changed = Feed(150, 9999);
  changed.Body = R"({"n":150,"state":"new"})";
  Store({changed});
  // Settling the first batch is not enough: n150 is in the second, still unanswered. Sending the
  // new state now would put two states of one indicator with the sink at once, with nothing to say
  // which is applied last.
  run.Sink().Answer(0, std::nullopt);
  ASSERT_TRUE(Logged("page waits for the batches out"));
  EXPECT_EQ(run.Sink().Sizes().size(), 3u);

  // With the second and third batches settled, the held page may go out as the fourth batch,
  // carrying just the new state.
  run.Sink().Answer(1, std::nullopt);
  run.Sink().Answer(2, std::nullopt);
  ASSERT_TRUE(run.Sink().WaitForBatches(4));
  run.Sink().Answer(3, std::nullopt);
  ASSERT_TRUE(Logged("no feeds read from db"));
  const auto batches = run.Sink().Batches();
  ASSERT_EQ(batches[3].size(), 1u);
  EXPECT_EQ(*batches[3][0].Find("state")->AsString(), "new");
  EXPECT_EQ(Cursor("csv"), "9999");
}

// The record is the stored body parsed as it stands: a number stays a number, nested lists stay
// lists, and a null field is present as null instead of being dropped.
TEST_F(ReplayTest, RecordsKeepTheBodyAsJSONValues) {
  auto feed = Feed(1, 5000);
  feed.Body = R"({"id":"x","value":12,"feeds":[{"id":"f1","name":"Botnets"}],"zone":null})";
  Store({feed});
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no feeds read from db"));

  ASSERT_EQ(running.Sink().Sizes(), std::vector<std::size_t>{1});
  const json::Value record = running.Sink().Batches()[0][0];
  EXPECT_EQ(*record.Find("value")->AsNumber(), 12.0);
  const auto* feeds = record.Find("feeds")->AsList();
  ASSERT_NE(feeds, nullptr);
  EXPECT_EQ(*(*feeds)[0].Find("name")->AsString(), "Botnets");
  EXPECT_TRUE(record.Find("zone")->IsNull());
}

TEST_F(ReplayTest, BodiesThatAreNoJSONObjectsAreSkippedButTheCursorPassesThem) {
  auto feeds = Feeds(1, 4);
  // The two bad bodies differ: n2 does not parse at all, while n4 is valid JSON but a list. Each
  // gets its own warning naming the indicator, and the other two still form a batch.
  feeds[1].Body = "{not json";
  feeds[3].Body = R"(["a list"])";
  Store(feeds);
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, Deliver);
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(running.Sink().Sizes(), std::vector<std::size_t>{2});
  EXPECT_EQ(Cursor("csv"), "1004") << "the last indicator was skipped and still passed";
  const auto unmarshal = log_->WithMessage("failed to unmarshal feed indicator body");
  ASSERT_EQ(unmarshal.size(), 1u);
  EXPECT_EQ(unmarshal[0].level, log::Level::Warn);
  EXPECT_EQ(unmarshal[0].Text("id"), FeedIDText(2));
  EXPECT_EQ(unmarshal[0].Text("type"), "agent::domain::FeedIndicator");
  const auto not_map = log_->WithMessage("failed to transform feed indicator body to map");
  ASSERT_EQ(not_map.size(), 1u);
  EXPECT_EQ(not_map[0].Text("id"), FeedIDText(4));
  // Skipped indicators count as processed, so the total is 4 although the sink received 2.
  EXPECT_EQ(log_->WithMessage("").front().Text("processed"), "4");
}

TEST_F(ReplayTest, AFailedBatchIsRecordedIndicatorByIndicatorAndTheCursorMovesOn) {
  Store(Feeds(1, 150));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, [](std::size_t batch, const json::List&) -> std::optional<Error> {
    // Batch numbers start at 0, so n1 to n100 fail and the remaining 50 are delivered. The cursor
    // can pass the failed ones because sink_errors now holds them.
    if (batch == 0) return Error::Wrap("send to remote", Error("503 unavailable"));
    return std::nullopt;
  });
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(running.Sink().Sizes(), (std::vector<std::size_t>{100, 50}));
  EXPECT_EQ(Cursor("csv"), "1150");
  // Every row carries the full wrapped message and is marked as not sent, and the whole batch
  // shares one error date: the sum of "sent" is 0 and the count of different dates is 1.
  EXPECT_EQ(
      sql_->One("SELECT count(*), min(feed_id), max(feed_id), sum(sent), min(error_msg), "
                "max(error_msg), count(DISTINCT error_date) FROM sink_errors WHERE name = 'csv'"),
      fmt::format("100|{}|{}|0|send to remote: 503 unavailable|send to remote: 503 "
                  "unavailable|1",
                  FeedIDText(1), FeedIDText(100)));
  const auto failed = log_->WithMessage("failed to send feed indicators to sink");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Error);
}

TEST_F(ReplayTest, ASinkThatNamesTheRefusedIndicatorsHasOnlyThoseRecorded) {
  Store(Feeds(1, 10));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("ct"));
  Running running(*generator, [](std::size_t, const json::List&) -> std::optional<Error> {
    // The typed error keeps its list of indicators through the wrapping, and the generator finds
    // it there. Each row gets the reason given for its own indicator, not the summary; the other
    // seven count as delivered.
    Refused refused{"3 indicators refused",
                    {{agent::testing::FeedID(2), "bad value"},
                     {agent::testing::FeedID(5), "unknown type"},
                     {agent::testing::FeedID(9), "too long"}}};
    return Error::Wrap("upload", Error::From(refused));
  });
  ASSERT_TRUE(Logged("no feeds read from db"));

  EXPECT_EQ(
      sql_->Rows("SELECT feed_id, error_msg, sent FROM sink_errors ORDER BY feed_id"),
      (std::vector<std::string>{FeedIDText(2) + "|bad value|0", FeedIDText(5) + "|unknown type|0",
                                FeedIDText(9) + "|too long|0"}));
  EXPECT_EQ(Cursor("ct"), "1010");
}

// A refusal can name only an indicator of the batch: one that names another (a mapper rewrote the
// record's "id") would be recorded for an indicator nobody sent, while the real one counted as
// delivered and never came again. Such an answer fails the whole batch.
TEST_F(ReplayTest, ARefusalThatNamesNoIndicatorOfTheBatchFailsTheWholeBatch) {
  Store(Feeds(1, 3));
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("ct"));
  Running running(*generator, [](std::size_t, const json::List&) -> std::optional<Error> {
    // n2 belongs to the batch and n77 does not. The single stranger makes the whole answer
    // unusable, so even n2 is recorded with the general reason instead of its own.
    Refused refused{
        "bad value",
        {{agent::testing::FeedID(2), "bad value"}, {agent::testing::FeedID(77), "bad value"}}};
    return Error::Wrap("upload", Error::From(refused));
  });
  ASSERT_TRUE(Logged("no feeds read from db"));

  const std::string why = fmt::format(
      "refused indicator {} is not one of the batch: upload: bad value", FeedIDText(77));
  EXPECT_EQ(
      sql_->Rows("SELECT feed_id, error_msg, sent FROM sink_errors ORDER BY feed_id"),
      (std::vector<std::string>{FeedIDText(1) + "|" + why + "|0", FeedIDText(2) + "|" + why + "|0",
                                FeedIDText(3) + "|" + why + "|0"}));
  EXPECT_EQ(Cursor("ct"), "1003");
}

TEST_F(ReplayTest, WhenFailuresCannotBeRecordedTheCursorStaysAndTheBatchComesAgain) {
  Store(Feeds(1, 5));
  // Without this table the generator has nowhere to note a failure. Moving the cursor regardless
  // would lose the batch, since neither the cursor nor a recorded error would bring it back.
  sql_->Exec("DROP TABLE sink_errors");
  auto generator = New<FeedsDBGenerator>(DBGeneratorConfig("csv"));
  Running running(*generator, [](std::size_t, const json::List&) -> std::optional<Error> {
    return Error("refused");
  });
  ASSERT_TRUE(Logged("process failed", 2));

  EXPECT_EQ(Cursor("csv"), "0");
  const auto sizes = running.Sink().Sizes();
  // The generator goes on retrying while the checks run, so there may be more than two batches;
  // the first two show that the same five indicators came again.
  ASSERT_GE(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 5u);
  EXPECT_EQ(sizes[1], 5u);
  EXPECT_TRUE(log_->WithMessage("no feeds read from db").empty());
}

TEST_F(ReplayTest, GeneratorsWithTheSameNameShareOneCursor) {
  Store(Feeds(1, 120));
  {
    // The inner scope ends the first generator before more indicators are stored, so the second
    // one alone can deliver them.
    auto first = New<FeedsDBGenerator>(DBGeneratorConfig("shared"));
    Running running(*first, Deliver);
    ASSERT_TRUE(Logged("no feeds read from db"));
  }
  Store(Feeds(121, 3));
  auto second = New<FeedsDBGenerator>(DBGeneratorConfig("shared"));
  Running running(*second, Deliver);
  // The log still holds the line of the first generator, hence the wait for a second one. Starting
  // from the shared cursor at 1120, the second generator sends just the three new indicators.
  ASSERT_TRUE(Logged("no feeds read from db", 2));
  EXPECT_EQ(running.Sink().Sizes(), std::vector<std::size_t>{3});
  EXPECT_EQ(Cursor("shared"), "1123");
}

TEST_F(ReplayTest, TheStartDelayHoldsTheFirstRunBackAndEndsWithTheContext) {
  Store(Feeds(1, 1));
  auto cfg = DBGeneratorConfig("csv");
  cfg.delay = {300, "ms"};
  auto generator = New<FeedsDBGenerator>(cfg);
  // Taken before the run starts, so the measured time covers the whole delay and cannot come out
  // shorter than it.
  const auto started = std::chrono::steady_clock::now();
  {
    Running running(*generator, Deliver);
    ASSERT_TRUE(Logged("no feeds read from db"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  }
  // Stopping during the delay returns at once, without a run.
  cfg.delay = {1, "h"};
  auto waiting = New<FeedsDBGenerator>(cfg);
  const auto stopping = std::chrono::steady_clock::now();
  { Running running(*waiting, Deliver); }
  // The bound is loose for slow machines but far below the hour of delay, so a stop that waited
  // for the delay would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
  // The single line is from the first generator; the second was stopped before it read anything.
  EXPECT_EQ(log_->WithMessage("no feeds read from db").size(), 1u);
  EXPECT_TRUE(log_->WithMessage("job failed").empty()) << "a stop is no failure";
  EXPECT_FALSE(log_->WithMessage("job stopped").empty());
}

// Each generator gets the configuration of the other. The error names both the expected and the
// received component, which tells a wrong wiring apart from a bad setting.
TEST_F(ReplayTest, InitRefusesTheConfigurationOfAnotherComponent) {
  FeedsDBGenerator db(service_);
  FeedsFailedDBGenerator failed(service_);
  auto wrong = db.Init(testing::FailedGeneratorConfig("csv"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "type assertion failed: expected agent.FeedsDBGenerator, got "
            "agent.FeedsFailedDBGenerator");
  auto wrong_too = failed.Init(DBGeneratorConfig("csv"));
  ASSERT_FALSE(wrong_too);
  EXPECT_EQ(wrong_too.error().message(),
            "type assertion failed: expected agent.FeedsFailedDBGenerator, got "
            "agent.FeedsDBGenerator");
}

TEST_F(ReplayTest, BothGeneratorsAreRegisteredUnderTheirSourceNames) {
  runtime::ComponentRegistry registry;
  // Empty dependencies are enough here, because the factories are only asked to construct the
  // generators, not to run them.
  const runtime::Dependencies deps;
  registry.Register(FeedsDBGeneratorDeclaration(), deps);
  registry.Register(FeedsFailedDBGeneratorDeclaration(), deps);
  for (const auto* name : {"feeds_db_generator", "feeds_failed_db_generator"}) {
    auto factory = registry.Generator(name);
    ASSERT_TRUE(factory) << name;
    EXPECT_TRUE((*factory)()) << name;
  }
}

}  // namespace
}  // namespace agent::components
