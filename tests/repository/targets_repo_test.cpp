/*
 * Covers what an operator can ask of the delivery targets and how far a write may go: lag,
 * listing, retrying and purging failures, moving cursors, and opening a database that already
 * exists. The fixture fills the store through the feeds repository, the targets repository then
 * acts on the same tables, and raw SQL confirms the rows. Failure times are set relative to the
 * clock, because a failure becomes due for resending only after a five-minute hold-off. The later
 * tests build their own files to check lock waits, refusal of foreign files and read-only access.
 */
#include "repository/targets_repo.h"

#include <gtest/gtest.h>

#include "domain/repositories.h"
#include "repository/existing_database.h"
#include "repository/feeds_fixture.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "repository/test_db.h"

namespace agent::repository {
namespace {

using namespace std::chrono_literals;
using testing::FeedID;
using testing::FeedIDText;
using testing::Feeds;
using testing::RawDb;

// Failure dates are microseconds since the epoch, so a larger argument gives a smaller, older
// value.
std::int64_t MicrosAgo(std::chrono::seconds ago) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             (std::chrono::system_clock::now() - ago).time_since_epoch())
      .count();
}

/// A store of indicators 1..10 (updated at 1001..1010) and a target "t" whose cursor stands at
/// 1004, with failures of several ages; target "u" has failures of its own.
class TargetsRepoTest : public testing::DbTest {
 protected:
  // The two state stores are created only for their tables, which the summary reads; creating them
  // adds no row. The cursors are set after the indicators are saved: "t" at 1004 leaves six behind
  // it, while "u" at 1010 has none left.
  void SetUp() override {
    db_ = OpenDb();
    ASSERT_TRUE(db_);
    feeds_ = *NewFeeds(db_);
    ASSERT_TRUE(NewFeedsState(db_));
    ASSERT_TRUE(NewDomainsState(db_));
    targets_ = NewTargets(db_);
    ASSERT_TRUE(feeds_->Save(ctx_, Feeds(1, 10)));
    ASSERT_TRUE(feeds_->UpdateState(ctx_, "t", 1004));
    ASSERT_TRUE(feeds_->UpdateState(ctx_, "u", 1010));
  }

  void Fail(std::string_view target, std::int64_t n, std::int64_t error_date, bool sent = false,
            std::string message = "refused") {
    // An ASSERT in a helper returns from the helper alone, so a failed insert marks the test as
    // failed but lets its body go on.
    ASSERT_TRUE(feeds_->UpsertFailed(
        ctx_, {{0, FeedID(n), std::string(target), sent, error_date, std::move(message)}}));
  }

  /// Feed ids of the failure rows of `target`, with their `sent` and `error_date`.
  std::vector<std::string> Rows(std::string_view target) {
    // Each row comes back as one string with its columns joined by a bar, such as "id|0|date" for
    // a failure not yet resent.
    return RawDb(DbFile()).Rows(fmt::format(
        "SELECT feed_id, sent, error_date FROM sink_errors WHERE name = '{}' ORDER BY feed_id",
        target));
  }

  std::vector<domain::FailureEntry> List(const domain::FailureSelection& selection,
                                         bool with_sent) {
    std::vector<domain::FailureEntry> entries;
    // EXPECT is needed here, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(targets_->ListFailures(
        ctx_, selection, with_sent, [&](const domain::FailureEntry& e) { entries.push_back(e); }));
    return entries;
  }

  std::shared_ptr<Database> db_;
  std::shared_ptr<domain::FeedsRepo> feeds_;
  std::shared_ptr<domain::TargetsRepo> targets_;
  Context ctx_;
};

TEST_F(TargetsRepoTest, LagCountsWhatLiesAfterTheCursorAndTheFailuresStillToBeResent) {
  const std::int64_t long_ago = MicrosAgo(10min);
  Fail("t", 1, long_ago);
  Fail("t", 2, long_ago + 1);
  Fail("t", 3, MicrosAgo(1min));  // still in its five-minute hold-off
  // This row and the next are both older than long_ago, so wrongly including either would change
  // the oldest time as well as the count.
  Fail("t", 4, long_ago - 5, /*sent=*/true);
  Fail("u", 5, long_ago - 9);

  auto lag = targets_->Lag(ctx_, "t");
  ASSERT_TRUE(lag) << lag.error().message();
  EXPECT_EQ(lag->Cursor, 1004);
  EXPECT_EQ(lag->Backlog, 6) << "1005 to 1010";
  EXPECT_EQ(lag->OldestUndelivered, 1005);
  // Rows 1, 2 and 3 are unsent, which gives 3 waiting. Only 1 and 2 are past the hold-off, which
  // gives 2 due, and row 1 is the oldest.
  EXPECT_EQ(lag->Failures, (domain::WaitingFailures{3, 2, long_ago}))
      << "the resent row and the other target's do not count";
  // The due count depends on the clock at each call. Row 3 is one minute old, so it has about four
  // minutes to spare before the two answers could differ.
  EXPECT_EQ(*targets_->Failures(ctx_, "t"), lag->Failures);

  auto caught_up = targets_->Lag(ctx_, "u");
  ASSERT_TRUE(caught_up);
  EXPECT_EQ(caught_up->Backlog, 0);
  EXPECT_EQ(caught_up->OldestUndelivered, std::nullopt);
}

TEST_F(TargetsRepoTest, TargetsAreTheCursorRowsAndAnUnknownOneIsNotCreated) {
  EXPECT_EQ(*targets_->Names(ctx_), (std::vector<std::string>{"t", "u"}));
  // Asking about a name without a cursor row is no error: it reads as cursor 0, so all ten
  // indicators count as backlog. Moving such a cursor is refused instead of inserting a row, which
  // the last check on the names confirms.
  auto lag = targets_->Lag(ctx_, "nobody");
  ASSERT_TRUE(lag) << lag.error().message();
  EXPECT_EQ(lag->Cursor, 0) << "a generator that has not run yet starts at 0";
  EXPECT_EQ(lag->Backlog, 10);
  auto moved = targets_->MoveCursor(ctx_, "nobody", 5);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(domain::ErrRecordNotFound()));
  EXPECT_EQ(*targets_->Names(ctx_), (std::vector<std::string>{"t", "u"}));
}

TEST_F(TargetsRepoTest, TheSummaryReadsTheDownloadStatesWithoutCreatingThem) {
  // A missing state row must come back as nullopt, not as a zero state. This differs from Get on
  // the state stores, which inserts a row when there is none, hence the raw count of 0 afterwards.
  auto empty = targets_->Summary(ctx_);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Feeds, std::nullopt);
  EXPECT_EQ(empty->Domains, std::nullopt);
  EXPECT_EQ(empty->Stored, 10);
  EXPECT_EQ(empty->NewestStored, 1010);
  EXPECT_EQ(RawDb(DbFile()).One("SELECT count(*) FROM feeds_states"), "0");

  RawDb(DbFile()).Exec(
      "INSERT INTO feeds_states VALUES (1, 77, 1010, 'timeout'); "
      "INSERT INTO domains_states VALUES (1, 42, '')");
  auto summary = targets_->Summary(ctx_);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->Feeds, (domain::FeedsState{1, 77, 1010, "timeout"}));
  EXPECT_EQ(summary->Domains, (domain::DomainsState{1, 42, ""}));
}

TEST_F(TargetsRepoTest, FailuresAreListedOldestFirstWithTheirIndicator) {
  // The rows go in with dates 300, 100 and 200, so insertion order cannot pass for oldest first.
  Fail("t", 3, 300);
  Fail("t", 1, 100, false, "first");
  Fail("t", 2, 200, /*sent=*/true, "");
  Fail("u", 4, 50);
  // Only the indicator goes, its failure row stays. The listing must still return that failure,
  // with an empty value.
  RawDb(DbFile()).Exec(fmt::format("DELETE FROM feeds WHERE id = '{}'", FeedIDText(3)));

  // An empty id list selects all of the target's failures, and the flag then leaves out row 2,
  // which was already resent.
  const auto waiting = List({"t", {}}, false);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0], (domain::FailureEntry{FeedID(1), "ipv4", "10.0.0.1", false, 100, "first"}));
  EXPECT_EQ(waiting[1].FeedID, FeedID(3));
  EXPECT_EQ(waiting[1].Value, "") << "its indicator is no longer stored";

  const auto all = List({"t", {}}, true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].FeedID, FeedID(2));
  EXPECT_TRUE(all[1].Sent);

  // Listing quietly skips an id that has no failure for this target, whereas retry and purge
  // refuse the whole request for the same reason.
  const auto chosen = List({"t", {FeedID(2), FeedID(3), FeedID(4)}}, true);
  ASSERT_EQ(chosen.size(), 2u) << "indicator 4 failed for another target";
  EXPECT_EQ(chosen[0].FeedID, FeedID(2));
  EXPECT_EQ(chosen[1].FeedID, FeedID(3));
}

TEST_F(TargetsRepoTest, ARetryMakesWaitingFailuresDueAndKeepsAnOlderTime) {
  const std::int64_t long_ago = MicrosAgo(1h);
  Fail("t", 1, long_ago);
  Fail("t", 2, MicrosAgo(10s));
  Fail("t", 3, MicrosAgo(10s), /*sent=*/true);
  Fail("u", 4, MicrosAgo(10s));

  // Row 2 is ten seconds old and still held back, so only row 1 is due before the retry. This is
  // the baseline for the change checked below.
  auto before = feeds_->GetFailed(ctx_, "t");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 1u);
  EXPECT_EQ((*before)[0].ID, FeedID(1));

  auto retried = targets_->RetryFailures(ctx_, {"t", {}});
  ASSERT_TRUE(retried) << retried.error().message();
  // Rows 1 and 2 are counted, though row 1 was already due and its date does not change.
  EXPECT_EQ(*retried, 2) << "the resent row is not a waiting failure";
  const auto rows = Rows("t");
  // Keeping the older date keeps row 1 ahead of newly retried rows when resends go oldest first.
  EXPECT_EQ(rows[0], fmt::format("{}|0|{}", FeedIDText(1), long_ago)) << "already due";
  // The retry makes row 2 due by moving its date back past the five-minute mark. The bound is
  // computed after the retry, so it lies slightly later than one taken during it.
  EXPECT_EQ(RawDb(DbFile()).One(fmt::format(
                "SELECT error_date < {} FROM sink_errors WHERE feed_id = '{}' AND name = 't'",
                MicrosAgo(300s), FeedIDText(2))),
            "1");
  EXPECT_EQ(RawDb(DbFile()).One("SELECT count(*) FROM sink_errors WHERE name = 'u' AND "
                                "error_date < " +
                                std::to_string(MicrosAgo(300s))),
            "0")
      << "another target's failures stay held back";

  // The resend takes the oldest first; the retried one follows it.
  ASSERT_TRUE(feeds_->UpsertFailed(ctx_, {{0, FeedID(1), "t", true, MicrosAgo(0s), ""}}));
  // Row 1 has just been marked as sent and row 3 was sent from the start, so row 2 is the only one
  // left to return, which shows the retry worked without a wait.
  auto next = feeds_->GetFailed(ctx_, "t");
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0].ID, FeedID(2));
}

TEST_F(TargetsRepoTest, NamedFailuresAreChangedAllOrNothing) {
  Fail("t", 1, MicrosAgo(10s));
  Fail("t", 2, MicrosAgo(10s), /*sent=*/true);
  Fail("u", 3, MicrosAgo(10s));
  // One snapshot serves all cases, because a refused request must leave the rows exactly as they
  // were for the next one.
  const auto untouched = Rows("t");

  struct Case {
    std::string what;
    std::vector<std::int64_t> ids;
    bool purge;
    std::vector<std::int64_t> unknown;
  };
  // Each case pairs id 1, which is valid, with one that is not. Row 1 is only ten seconds old, so
  // a partly applied retry would change its date and a partly applied purge would remove it;
  // either would show against the snapshot.
  for (const Case& c : std::vector<Case>{
           {"retry of a resent failure", {1, 2}, false, {2}},
           {"retry of another target's failure", {1, 3}, false, {3}},
           {"purge of an indicator without a failure", {1, 9}, true, {9}},
       }) {
    domain::FailureSelection selection{"t", {}};
    for (auto n : c.ids) selection.Ids.push_back(FeedID(n));
    auto done = c.purge ? targets_->PurgeFailures(ctx_, selection)
                        : targets_->RetryFailures(ctx_, selection);
    ASSERT_FALSE(done) << c.what;
    // The typed error lets a caller name the offending ids: for the request {1, 2} it must hold 2
    // alone, not the valid 1.
    const auto* unknown = done.error().As<domain::UnknownFailures>();
    ASSERT_NE(unknown, nullptr) << c.what << ": " << done.error().message();
    std::vector<domain::UUID> expected;
    for (auto n : c.unknown) expected.push_back(FeedID(n));
    EXPECT_EQ(unknown->Ids, expected) << c.what;
    EXPECT_EQ(Rows("t"), untouched) << c.what << " changed nothing";
  }
}

TEST_F(TargetsRepoTest, APurgeRemovesExactlyWhatWasNamed) {
  Fail("t", 1, MicrosAgo(10s));
  Fail("t", 2, MicrosAgo(10s), /*sent=*/true);
  Fail("t", 3, MicrosAgo(10s));
  Fail("u", 1, MicrosAgo(10s));

  auto named = targets_->PurgeFailures(ctx_, {"t", {FeedID(2), FeedID(3)}});
  ASSERT_TRUE(named) << named.error().message();
  // Unlike a retry, a purge also takes rows already resent, so row 2 counts along with row 3.
  EXPECT_EQ(*named, 2) << "resent or not";
  EXPECT_EQ(Rows("t").size(), 1u);

  // An empty id list means everything for this target, which by now is row 1 alone.
  auto all = targets_->PurgeFailures(ctx_, {"t", {}});
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 1);
  EXPECT_TRUE(Rows("t").empty());
  EXPECT_EQ(Rows("u").size(), 1u) << "the same indicator failed for another target";
}

TEST_F(TargetsRepoTest, TheGeneratorsCursorAdvancesOnlyFromWhereItWasRead) {
  // The advance is a compare-and-set: it moves the cursor to 1008 only if it still stands at 1004
  // and the store generation matches.
  auto advanced = feeds_->AdvanceState(ctx_, "t", 1004, 1008, feeds_->Generation());
  ASSERT_TRUE(advanced);
  EXPECT_TRUE(*advanced);
  EXPECT_EQ(targets_->Lag(ctx_, "t")->Cursor, 1008);

  // An operator moved it back meanwhile: the generator's advance does not undo that.
  ASSERT_TRUE(targets_->MoveCursor(ctx_, "t", 1001));
  // The expected position 1008 no longer matches the stored 1001. That is reported as false and
  // not as an error, and the cursor stays put.
  advanced = feeds_->AdvanceState(ctx_, "t", 1008, 1010, feeds_->Generation());
  ASSERT_TRUE(advanced);
  EXPECT_FALSE(*advanced);
  EXPECT_EQ(targets_->Lag(ctx_, "t")->Cursor, 1001);

  // Nor does it bring back a cursor that a catalogue change dropped: refused when read before
  // the drop, and moving nothing when read after it.
  const domain::StoreGeneration before = feeds_->Generation();
  // Drop removes the cursor rows and changes the generation. A caller holding the old generation
  // gets an error, while one with the current generation gets false, as there is no row left to
  // move.
  ASSERT_TRUE(feeds_->Drop(ctx_));
  const auto stale = feeds_->AdvanceState(ctx_, "t", 1001, 1005, before);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().Is(domain::ErrStoreReset()));
  advanced = feeds_->AdvanceState(ctx_, "t", 1001, 1005, feeds_->Generation());
  ASSERT_TRUE(advanced);
  EXPECT_FALSE(*advanced);
  EXPECT_TRUE(targets_->Names(ctx_)->empty());
}

TEST_F(TargetsRepoTest, AWriteWaitsForALockHeldElsewhereOnlyAsLongAsAsked) {
  Fail("t", 1, MicrosAgo(10s));
  db_.reset();
  // The 200 ms given here is how long a write may wait for a lock, and the bounds below are
  // measured against it.
  auto db = OpenExistingDatabase(DbFile().string(), 200ms);
  ASSERT_TRUE(db) << db.error().message();
  auto targets = NewTargets(*db);

  RawDb holder(DbFile());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything, so the purge
  // meets a lock that will not be released while it waits.
  holder.Exec("BEGIN IMMEDIATE");
  const auto start = std::chrono::steady_clock::now();
  auto purged = targets->PurgeFailures(ctx_, {"t", {}});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(purged);
  EXPECT_TRUE(purged.error().Is(domain::ErrDatabaseLocked())) << purged.error().message();
  // The lower bound shows that the purge did wait; the upper one is wide enough for a slow machine
  // yet still catches a wait that ignores the limit.
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 5s);
  holder.Exec("ROLLBACK");
  EXPECT_EQ(Rows("t").size(), 1u);
}

// Uses only the temp directory of the base fixture; each test lays out its own files there.
class ExistingDatabaseTest : public testing::DbTest {};

TEST_F(ExistingDatabaseTest, OnlyAnAgentDatabaseIsOpenedAndAForeignFileIsLeftAsItWas) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    std::string error;  // empty: opens
  };
  const std::vector<Case> cases = {
      {"no file", [](const auto&) {}, "no database"},
      {"a text file",
       [](const auto& f) { testing::WriteFile(f, "not a database at all, truly\n"); },
       "is not an agent database: file is not a database"},
      {"another program's database",
       [](const auto& f) { RawDb(f).Exec("CREATE TABLE notes (body text)"); },
       "is not an agent database: it has no table \"feeds\""},
      {"an older layout",
       [](const auto& f) {
         RawDb(f).Exec(
             "CREATE TABLE feeds (id text, type text, value text, zone text, updated_at integer)");
       },
       "is not an agent database: table \"feeds\" has no column \"body\""},
      {"the agent's",
       [](const auto& f) {
         auto db = NewSQLiteDB(f.string());
         ASSERT_TRUE(db && NewFeeds(*db) && NewFeedsState(*db) && NewDomainsState(*db));
       },
       ""},
  };
  for (const auto& c : cases) {
    // The loop variable refers into the vector, so the pointer difference is the case's index: the
    // first case uses "0.sqlite", the next "1.sqlite". No case sees another's file.
    const auto file = dir_.path() / (std::to_string(&c - cases.data()) + ".sqlite");
    c.make(file);
    const std::string before = testing::ReadFile(file);
    auto db = OpenExistingDatabase(file.string(), 100ms);
    // An empty expected text marks the one case that must open; the checks further down apply to
    // refused files only.
    if (c.error.empty()) {
      EXPECT_TRUE(db) << c.what << ": " << db.error().message();
      continue;
    }
    ASSERT_FALSE(db) << c.what;
    EXPECT_NE(db.error().message().find(c.error), std::string::npos)
        << c.what << ": " << db.error().message();
    EXPECT_EQ(testing::ReadFile(file), before) << c.what << " is left as it was";
    // A refused open must not leave a write-ahead log beside a file that belongs to someone else.
    EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal")) << c.what;
  }
}

TEST_F(ExistingDatabaseTest, ReadOnlyItChangesNothingEvenWhereAKilledWriterLeftItsLog) {
  // The agent, killed with rows still in its write-ahead log only: the image of that moment.
  const auto live = dir_.path() / "live.sqlite";
  {
    // The inner scope closes this handle once the tables exist, before the raw writer opens the
    // same file.
    auto db = NewSQLiteDB(live.string());
    ASSERT_TRUE(db && NewFeeds(*db) && NewFeedsState(*db) && NewDomainsState(*db));
  }
  // The writer has to stay open while the files are copied: when the last connection closes,
  // SQLite normally moves the log into the main file and deletes it.
  RawDb writer(live);
  // With automatic checkpoints off, the inserted rows stay in the log and do not reach the main
  // file.
  writer.Exec("PRAGMA wal_autocheckpoint=0");
  writer.Exec(fmt::format(
      "INSERT INTO feeds (id, type, value, zone, updated_at, body) VALUES ('{}', 'ipv4', "
      "'10.0.0.1', 'red', 7, '{{}}'); INSERT INTO sink_states (name, \"from\") VALUES ('t', 0)",
      FeedIDText(1)));
  const auto file = dir_.path() / "killed.sqlite";
  std::filesystem::copy_file(live, file);
  // SQLite finds a log by the database name plus "-wal", so the copy needs the matching name for
  // its rows to be seen.
  std::filesystem::copy_file(live.string() + "-wal", file.string() + "-wal");
  const std::string bytes = testing::ReadFile(file);
  const std::string log = testing::ReadFile(file.string() + "-wal");
  ASSERT_FALSE(log.empty());

  {
    // The handle lives in its own scope so that it is closed before the bytes are compared, as
    // closing is also a moment when a checkpoint could run.
    auto db = OpenExistingDatabase(file.string(), 100ms, Database::Access::Read);
    ASSERT_TRUE(db) << db.error().message();
    auto page = ExistingFeeds(*db)->Get(Context(), 0);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->size(), 1u) << "what the log holds is read";
    // The cursor row "t" exists, in the log, so the refusal comes from read-only access and not
    // from a missing record.
    auto moved = NewTargets(*db)->MoveCursor(Context(), "t", 5);
    ASSERT_FALSE(moved) << "nothing is written";
    EXPECT_NE(moved.error().message().find("readonly"), std::string::npos)
        << moved.error().message();
  }
  EXPECT_EQ(testing::ReadFile(file), bytes) << "no checkpoint";
  EXPECT_EQ(testing::ReadFile(file.string() + "-wal"), log);
}

}  // namespace
}  // namespace agent::repository
