/*
 * Tests the feeds repository on a real SQLite file: saving and paging indicators, looking them up
 * by id, per-target cursors, recorded delivery failures, and dropping the store. The fixture opens
 * a database and builds the repository before each test. Tests act through repo_ and check the
 * stored rows through RawDb, a separate connection that sees only what has been committed. Where
 * the statements or trace events themselves matter, a capturing context replaces the silent ctx_,
 * and the logged lines become the evidence.
 */
#include "repository/feeds_repo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "repository/feeds_fixture.h"
#include "repository/test_db.h"
#include "support/capture_writer.h"
#include "tools/tracer/tracer.h"

namespace agent::repository {
namespace {

using namespace std::chrono_literals;
using testing::Feed;
using testing::FeedID;
using testing::FeedIDText;
using testing::Feeds;
using testing::RawDb;

// Gives a moment in the past as microseconds since the epoch, the unit of a failure's error_date;
// 240s yields now minus 240,000,000.
std::int64_t MicrosAgo(std::chrono::seconds ago) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             (std::chrono::system_clock::now() - ago).time_since_epoch())
      .count();
}

// Each test starts from a freshly opened database with the feeds tables in place. ctx_ carries no
// logger and no deadline.
class FeedsRepoTest : public testing::DbTest {
 protected:
  void SetUp() override {
    db_ = OpenDb();
    ASSERT_TRUE(db_);
    auto repo = NewFeeds(db_);
    ASSERT_TRUE(repo) << repo.error().message();
    repo_ = *repo;
  }

  // Opens a new connection for every count, so rows of an unfinished transaction are not included.
  std::string Count(const char* table) {
    return RawDb(DbFile()).One(fmt::format("SELECT count(*) FROM {}", table));
  }

  std::shared_ptr<Database> db_;
  std::shared_ptr<domain::FeedsRepo> repo_;
  Context ctx_;
};

TEST_F(FeedsRepoTest, SavingAKnownIndicatorTakesTheNewBodyAndTimeButKeepsTypeValueAndZone) {
  ASSERT_TRUE(repo_->Save(ctx_, {Feed(1, 100, "ipv4")}));
  domain::FeedIndicator newer = Feed(1, 200, "domain");
  newer.Value = "changed.example";
  newer.Zone = "green";
  newer.Body = R"({"id":"x","new":true})";
  ASSERT_TRUE(repo_->Save(ctx_, {newer}));

  EXPECT_EQ(RawDb(DbFile()).Rows("SELECT id, type, value, zone, updated_at, body FROM feeds"),
            (std::vector<std::string>{FeedIDText(1) +
                                      R"(|ipv4|10.0.0.1|red|200|{"id":"x","new":true})"}));
}

TEST_F(FeedsRepoTest, BodiesAreStoredAsTheExactBytesReceived) {
  domain::FeedIndicator f = Feed(1, 100);
  // The explicit length carries the string past the embedded zero byte, where a plain C string
  // would end. Twenty bytes reach up to "ta", so the zero lies inside the body, and the comparison
  // below fails if it is cut there.
  f.Body = std::string("{\"a\":\"\xc3\xa9\\u0000\"}\n\0tail", 20);
  ASSERT_TRUE(repo_->Save(ctx_, {f}));
  auto got = repo_->Get(ctx_, 0);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1U);
  EXPECT_EQ((*got)[0].Body, f.Body);
  EXPECT_EQ(RawDb(DbFile()).One("SELECT typeof(body) FROM feeds"), "blob");
}

// The debug log serves as a record of the SQL that ran: 2500 rows must become inserts of 1000,
// 1000 and 500 between one BEGIN IMMEDIATE and one COMMIT.
TEST_F(FeedsRepoTest, MoreThanOneBatchIsWrittenByBatchedInsertsInOneTransaction) {
  auto [ctx, sink] = testing::CapturingContext(log::Level::Debug);
  ASSERT_TRUE(repo_->Save(ctx, Feeds(0, 2500)));
  EXPECT_EQ(Count("feeds"), "2500");

  std::vector<std::string> statements;
  for (const auto& line : sink->WithMessage("db_request")) {
    const auto sql = line.Text("sql");
    // Shortens each insert to its row count, because its full text would hold every value; the
    // transaction statements are kept whole.
    statements.push_back(sql.starts_with("INSERT") ? "INSERT " + line.Text("affected") : sql);
  }
  EXPECT_EQ(statements, (std::vector<std::string>{"BEGIN IMMEDIATE", "INSERT 1000", "INSERT 1000",
                                                  "INSERT 500", "COMMIT"}));
}

// Indicator 2200 falls in the third batch, numbers 2000 to 2499, after two batches have gone
// through. RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so an
// empty table shows that Save rolled back the earlier batches itself.
TEST_F(FeedsRepoTest, AFailureInTheThirdBatchLeavesNoneOfTheIndicatorsWritten) {
  // A trigger stands in for any failure of the last statement.
  RawDb(DbFile()).Exec(R"(CREATE TRIGGER poison BEFORE INSERT ON feeds WHEN NEW.id = ')" +
                       FeedIDText(2200) + R"(' BEGIN SELECT RAISE(ABORT, 'poisoned row'); END)");
  auto st = repo_->Save(ctx_, Feeds(0, 2500));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "save indicators: poisoned row");
  EXPECT_EQ(Count("feeds"), "0");

  // The writing connection is clean afterwards: no transaction left open.
  ASSERT_TRUE(repo_->Save(ctx_, Feeds(0, 10)));
  EXPECT_EQ(Count("feeds"), "10");
}

TEST_F(FeedsRepoTest, AStoredIdThatIsNoUUIDIsReportedRatherThanReadAsNil) {
  // Written past the repository, since Save takes a parsed UUID and could not store such an id.
  // Time 10 puts the row after cursor 0, so Get has to read it.
  RawDb(DbFile()).Exec("INSERT INTO feeds VALUES ('not-a-uuid', 'ipv4', 'v', 'z', 10, x'7b7d')");
  auto got = repo_->Get(ctx_, 0);
  ASSERT_FALSE(got);
  EXPECT_TRUE(
      got.error().message().starts_with("get indicators from 0: stored indicator id "
                                        "'not-a-uuid': "))
      << got.error().message();
}

// No line at debug level means that not even a transaction was begun for an empty list.
TEST_F(FeedsRepoTest, AnEmptyListWritesNothingAndSucceeds) {
  auto [ctx, sink] = testing::CapturingContext(log::Level::Debug);
  EXPECT_TRUE(repo_->Save(ctx, {}));
  EXPECT_TRUE(repo_->UpsertFailed(ctx, {}));
  EXPECT_TRUE(sink->Lines().empty());
}

TEST_F(FeedsRepoTest, GetReturnsTheHundredOldestStrictlyAfterTheCursorWithoutTypeValueZone) {
  std::vector<domain::FeedIndicator> feeds;
  for (int n = 0; n < 3; ++n) feeds.push_back(Feed(n, 500));         // at the cursor
  // Numbers 3 to 152 get the times 1997 down to 1848, so insertion order is the reverse of time
  // order and cannot pass for a correct sort.
  for (int n = 3; n < 153; ++n) feeds.push_back(Feed(n, 2000 - n));  // 150 after, newest first
  ASSERT_TRUE(repo_->Save(ctx_, feeds));

  auto page = repo_->Get(ctx_, 500);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 100U);
  // The oldest row after the cursor is number 152 at 1848; the hundredth is number 53 at 1947. The
  // three rows at exactly 500 are left out.
  EXPECT_EQ(page->front().UpdatedAt, 2000 - 152);
  EXPECT_EQ(page->back().UpdatedAt, 2000 - 53);
  for (std::size_t i = 1; i < page->size(); ++i) {
    EXPECT_LT((*page)[i - 1].UpdatedAt, (*page)[i].UpdatedAt);
  }
  EXPECT_EQ(page->front().ID, FeedID(152));
  // A fixture body depends on the number alone, so the time 0 given here makes no difference.
  EXPECT_EQ(page->front().Body, Feed(152, 0).Body);
  EXPECT_TRUE(page->front().Type.empty() && page->front().Value.empty() &&
              page->front().Zone.empty());

  // 1997 is the newest time stored, so nothing lies strictly after it.
  auto last = repo_->Get(ctx_, 2000 - 3);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->empty());
}

// Paging by time alone would lose rows here. In time order 60 rows come before the shared time
// 500, so a page of 100 ends after 40 of its 120 rows, and asking for times after 500 would skip
// the other 80. The position therefore carries the last id as well.
TEST_F(FeedsRepoTest, PagesFollowTimeThenIdTextThroughARunOfEqualTimesWhateverTheStoredOrder) {
  // Random ids (hex letters and digits in every place), stored shuffled: 120 share one time, a
  // run that a page boundary cuts, and the rest lie on either side with a few repeated times.
  std::mt19937_64 rng(11);
  std::vector<domain::FeedIndicator> feeds;
  for (int n = 0; n < 250; ++n) {
    domain::UUID::Bytes bytes{};
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
    // Numbers 0 to 59 get times 100 to 106, numbers 60 to 179 the shared 500, and the last 70
    // times from 900 to 910.
    domain::FeedIndicator f = Feed(n, n < 60 ? 100 + n % 7 : n < 180 ? 500 : 900 + n % 11);
    f.ID = domain::UUID(bytes);
    feeds.push_back(f);
  }
  std::shuffle(feeds.begin(), feeds.end(), rng);
  ASSERT_TRUE(repo_->Save(ctx_, feeds));

  // The order the statement's own ORDER BY gives: the time, then the id's stored text.
  std::vector<std::string> want;
  for (const auto& row : RawDb(DbFile()).Rows("SELECT id FROM feeds ORDER BY updated_at, id")) {
    want.push_back(row);
  }
  std::vector<std::string> got;
  // The walk starts at time 0 with no id, before every stored row.
  domain::FeedPosition after{0, std::nullopt};
  for (;;) {
    auto page = repo_->Get(ctx_, after);
    ASSERT_TRUE(page) << page.error().message();
    if (page->empty()) break;
    for (const auto& f : *page) got.push_back(f.ID.String());
    // Both parts come from the last row of the page, so the next page resumes right behind it,
    // even inside a run of equal times.
    after = {page->back().UpdatedAt, page->back().ID};
  }
  EXPECT_EQ(got, want);
}

TEST_F(FeedsRepoTest, FindGivesTheNamedStoredIndicatorsInReplayOrderAndLeavesOutTheRest) {
  std::vector<domain::FeedIndicator> feeds = Feeds(0, 5);
  feeds[3].UpdatedAt = feeds[1].UpdatedAt;  // a run of equal times, ordered by id
  ASSERT_TRUE(repo_->Save(ctx_, feeds));

  // Asks out of order, for one unknown id and for one id twice. Numbers 1 and 3 share time 1001
  // and are ordered by id, number 4 follows at 1004, 99 is left out and 3 appears once.
  auto found = repo_->Find(ctx_, {FeedID(4), FeedID(3), FeedID(99), FeedID(1), FeedID(3)});
  ASSERT_TRUE(found) << found.error().message();
  std::vector<domain::UUID> ids;
  for (const auto& f : *found) ids.push_back(f.ID);
  EXPECT_EQ(ids, (std::vector<domain::UUID>{FeedID(1), FeedID(3), FeedID(4)}));
  EXPECT_EQ(found->front().Body, feeds[1].Body);
  EXPECT_EQ(found->front().UpdatedAt, feeds[1].UpdatedAt);

  auto none = repo_->Find(ctx_, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(FeedsRepoTest, SinkStatesAreCreatedAtZeroOnFirstUseAndKeptPerName) {
  auto first = repo_->GetState(ctx_, "misp");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (domain::SinkState{"misp", 0}));
  ASSERT_TRUE(repo_->UpdateState(ctx_, "misp", 1234));
  ASSERT_TRUE(repo_->UpdateState(ctx_, "csv", 99));

  auto again = repo_->GetState(ctx_, "misp");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (domain::SinkState{"misp", 1234}));

  // CreateState on an existing name sets its cursor back to 0 instead of failing or keeping 1234;
  // the csv row stays at 99.
  auto reset = repo_->CreateState(ctx_, "misp");
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, (domain::SinkState{"misp", 0}));
  EXPECT_EQ(RawDb(DbFile()).Rows(R"(SELECT name, "from" FROM sink_states ORDER BY name)"),
            (std::vector<std::string>{"csv|99", "misp|0"}));
}

// A failure is due when it is unsent, belongs to the target asked for, is more than five minutes
// old and its indicator is still stored. Of several, the oldest comes first, one per call.
TEST_F(FeedsRepoTest, GetFailedPicksTheOldestUnsentFailureOfTheTargetOlderThanFiveMinutes) {
  ASSERT_TRUE(repo_->Save(ctx_, Feeds(1, 6)));
  struct Case {
    const char* name;
    std::vector<domain::SinkError> failures;
    std::optional<std::int64_t> want;  // number of the indicator returned
  };
  // The ages are taken from the clock when this table is built. Four and six minutes lie a minute
  // either side of the limit, so a slow run does not change the outcome.
  const Case cases[] = {
      {"four minutes old is too recent",
       {{0, FeedID(1), "t", false, MicrosAgo(240s), "x"}},
       std::nullopt},
      {"six minutes old is due", {{0, FeedID(1), "t", false, MicrosAgo(360s), "x"}}, 1},
      {"the older of two due failures",
       {{0, FeedID(2), "t", false, MicrosAgo(400s), "x"},
        {0, FeedID(3), "t", false, MicrosAgo(900s), "x"}},
       3},
      {"a sent row is never resent",
       {{0, FeedID(4), "t", true, MicrosAgo(900s), ""}},
       std::nullopt},
      {"another target's failure is not ours",
       {{0, FeedID(5), "other", false, MicrosAgo(900s), "x"}},
       std::nullopt},
      {"a failure of a dropped indicator gives nothing",
       {{0, FeedID(77), "t", false, MicrosAgo(900s), "x"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's rows, which would otherwise still be candidates for target t.
    RawDb(DbFile()).Exec("DELETE FROM sink_errors");
    ASSERT_TRUE(repo_->UpsertFailed(ctx_, c.failures));
    auto got = repo_->GetFailed(ctx_, "t");
    ASSERT_TRUE(got) << got.error().message();
    if (!c.want) {
      EXPECT_TRUE(got->empty());
      continue;
    }
    ASSERT_EQ(got->size(), 1U);
    // Every column, as saved.
    EXPECT_EQ(got->front(), Feed(*c.want, 1000 + *c.want));
  }
}

// A failure is identified by indicator and target together: the three writes for t end in one row
// that keeps its id 1 and holds the last values, while the row for u is untouched. The third write
// also turns a sent row back into an unsent one.
TEST_F(FeedsRepoTest, UpsertingAFailureAgainUpdatesTheSameRowWhateverItsSentFlag) {
  ASSERT_TRUE(repo_->UpsertFailed(ctx_, {{0, FeedID(1), "t", false, 100, "timeout"},
                                         {0, FeedID(1), "u", false, 100, "other target"}}));
  ASSERT_TRUE(repo_->UpsertFailed(ctx_, {{0, FeedID(1), "t", true, 200, ""}}));
  ASSERT_TRUE(repo_->UpsertFailed(ctx_, {{0, FeedID(1), "t", false, 300, "refused"}}));

  EXPECT_EQ(RawDb(DbFile()).Rows("SELECT id, feed_id, name, sent, error_date, error_msg "
                                 "FROM sink_errors ORDER BY id"),
            (std::vector<std::string>{"1|" + FeedIDText(1) + "|t|0|300|refused",
                                      "2|" + FeedIDText(1) + "|u|0|100|other target"}));
}

// Drop has to leave a store that works at once: the tables are empty, the three indexes are back,
// and the same repository can save and read without being rebuilt.
TEST_F(FeedsRepoTest, DropEmptiesIndicatorsCursorsAndFailuresAndKeepsTheTables) {
  ASSERT_TRUE(repo_->Save(ctx_, Feeds(1, 5)));
  ASSERT_TRUE(repo_->UpdateState(ctx_, "csv", 7));
  ASSERT_TRUE(repo_->UpsertFailed(ctx_, {{0, FeedID(1), "csv", false, 1, "x"}}));
  // Statements cached on the connections must survive the tables being re-created.
  ASSERT_TRUE(repo_->Get(ctx_, 0));

  ASSERT_TRUE(repo_->Drop(ctx_));
  for (const char* table : {"feeds", "sink_states", "sink_errors"}) EXPECT_EQ(Count(table), "0");
  EXPECT_EQ(RawDb(DbFile()).One("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                                "AND name LIKE 'idx_%'"),
            "3");

  ASSERT_TRUE(repo_->Save(ctx_, Feeds(1, 2)));
  auto page = repo_->Get(ctx_, 0);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->size(), 2U);
}

// One thread keeps reading while the store is dropped fifty times. In WAL mode a reader sees the
// last committed state, so the drop and the re-creation must be committed together for no read to
// hit a missing table.
TEST_F(FeedsRepoTest, ReadersDuringADropFindEveryTableOldOrNew) {
  // The targets' generators read on while the download resets the store: none may find a table
  // missing between its drop and its re-creation.
  ASSERT_TRUE(repo_->Save(ctx_, Feeds(1, 5)));
  std::atomic<bool> done = false;
  // Only the reader thread adds to this list, and it is looked at after join, so it needs no lock.
  std::vector<std::string> errors;
  std::thread reader([&] {
    while (!done.load()) {
      if (auto failed = repo_->GetFailed(ctx_, "csv"); !failed) {
        errors.push_back(failed.error().message());
      }
      if (auto page = repo_->Get(ctx_, 0); !page) errors.push_back(page.error().message());
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(repo_->Drop(ctx_));
  done = true;
  reader.join();
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(errors.empty()) << errors.size() << " reads failed, first: " << errors.front();
}

TEST_F(FeedsRepoTest, ErrorsNameTheOperationInFrontOfTheCause) {
  // All three tables are removed behind the repository's back, so every call below fails inside
  // SQLite with a known cause.
  RawDb(DbFile()).Exec("DROP TABLE feeds; DROP TABLE sink_states; DROP TABLE sink_errors");
  struct Case {
    std::string want;
    Status got;
  };
  // Drops the value type of a result, so that calls returning pages, states or plain statuses fit
  // in one table.
  const auto status = [](auto result) -> Status {
    if (!result) return Err(result.error());
    return {};
  };
  // The calls run while this table is being built; the loop below only compares the errors they
  // returned.
  const Case cases[] = {
      {"save indicators: no such table: feeds", repo_->Save(ctx_, Feeds(1, 1))},
      {"get indicators from 5: no such table: feeds", status(repo_->Get(ctx_, 5))},
      {"get sink state: 'a': no such table: sink_states", status(repo_->GetState(ctx_, "a"))},
      {"create sink state: 'a': no such table: sink_states", status(repo_->CreateState(ctx_, "a"))},
      {"save sink state: 'a': no such table: sink_states", repo_->UpdateState(ctx_, "a", 1)},
      {"get failed indicators: 'a': no such table: feeds", status(repo_->GetFailed(ctx_, "a"))},
      {"upsert failed indicators: no such table: sink_errors",
       repo_->UpsertFailed(ctx_, {{0, FeedID(1), "a", false, 1, "x"}})},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().message(), c.want);
  }
}

TEST_F(FeedsRepoTest, EachOperationAddsAnEventToTheCallersTrace) {
  auto [logged, sink] = testing::CapturingContext(log::Level::Debug);
  auto trace = tracer::Trace::Named(logged, "test.Unit");
  // Set returns a context that carries the trace; the repository calls must be given this one for
  // their events to be collected.
  const Context ctx = trace.Set(logged);
  ASSERT_TRUE(repo_->GetState(ctx, "csv"));  // not found: creates the row as well
  ASSERT_TRUE(repo_->Save(ctx, Feeds(1, 2)));
  trace.Done();

  std::vector<std::string> keys;
  for (const auto& line : sink->Lines()) {
    // Trace lines have an empty message, which separates them from the db_request lines that the
    // same sink captures at debug level.
    if (line.message.empty()) {
      for (const auto& [key, value] : line.fields) keys.push_back(key);
    }
  }
  // Sorted because the test is about which events are present, not their order. CreateState is
  // among them since GetState found no row and created one.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"repository.FeedsRepo.CreateState",
                                            "repository.FeedsRepo.GetState",
                                            "repository.FeedsRepo.Save", "test.Unit"}));
}

}  // namespace
}  // namespace agent::repository
