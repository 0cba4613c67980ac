/*
 * Exercises the SQLite layer on a real database file: the schema made at start-up, the upgrade of
 * older files, lock waits, ending contexts, parallel use and statement logging. Typically a test
 * calls StartUp, acts through feeds_, and then inspects the outcome with RawDb, a separate
 * connection that runs plain SQL past the repositories. The same kind of connection sets the scene
 * where needed: it plants older tables before the first open, holds the write lock, or drops a
 * table under a running repository. Order matters in those tests, because the repository
 * constructors are what create and upgrade the tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "domain/repositories.h"
#include "repository/feeds_fixture.h"
#include "repository/feeds_repo.h"
#include "repository/session.h"
#include "repository/state_repos.h"
#include "repository/test_db.h"
#include "support/capture_writer.h"

namespace agent::repository {
namespace {

using namespace std::chrono_literals;
using testing::DbTest;
using testing::RawDb;

// Keeps the database and the feeds repository alive for the length of a test, so the file stays
// open while RawDb looks at it. The two state repositories are built only for the tables they
// create, and are dropped at once.
class DatabaseTest : public DbTest {
 protected:
  /// Opens the database and builds all three repositories, as start-up does.
  void StartUp() {
    db_ = OpenDb();
    ASSERT_TRUE(db_);
    auto feeds = NewFeeds(db_);
    ASSERT_TRUE(feeds) << feeds.error().message();
    feeds_ = *feeds;
    ASSERT_TRUE(NewFeedsState(db_));
    ASSERT_TRUE(NewDomainsState(db_));
  }

  std::shared_ptr<Database> db_;
  std::shared_ptr<domain::FeedsRepo> feeds_;
};

// The -wal file is there to be seen because db_ is still open: SQLite normally removes it when the
// last connection closes.
TEST_F(DatabaseTest, FirstStartCreatesTheFileInWalModeWithFiveTablesAndThreeIndexes) {
  StartUp();
  EXPECT_TRUE(std::filesystem::exists(DbFile()));
  EXPECT_TRUE(std::filesystem::exists(DbFile().string() + "-wal"));

  RawDb raw(DbFile());
  EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.One("PRAGMA page_size"), "8192");
  // The name filter hides SQLite's own entries, such as sqlite_sequence and the automatic indexes
  // behind text primary keys, which leaves five tables and three indexes in name order.
  EXPECT_EQ(raw.Rows("SELECT type || ':' || name || ':' || tbl_name FROM sqlite_master "
                     "WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{
                "table:domains_states:domains_states", "table:feeds:feeds",
                "table:feeds_states:feeds_states", "index:idx_feeds_updated_at:feeds",
                "index:idx_sink_errors_feed_name:sink_errors",
                "index:idx_sink_errors_name_status_error_feed:sink_errors",
                "table:sink_errors:sink_errors", "table:sink_states:sink_states"}));
}

TEST_F(DatabaseTest, TablesHaveTheirColumnsTypesAndKeys) {
  StartUp();
  RawDb raw(DbFile());
  // name|type|notnull|default|pk
  const auto columns = [&](const char* table) {
    // quote() tells a missing default from a textual one: no default comes out as NULL, while a
    // default of 0 comes out as '0' with its quotes.
    return raw.Rows(fmt::format(
        "SELECT name, lower(type), \"notnull\", quote(dflt_value), pk FROM pragma_table_info('{}')",
        table));
  };
  using Rows = std::vector<std::string>;
  // The key column shows notnull 0 because SQLite does not imply NOT NULL for a text primary key;
  // the last field, 1, is what marks it as the key.
  EXPECT_EQ(columns("feeds"),
            (Rows{"id|text|0|NULL|1", "type|text|0|NULL|0", "value|text|0|NULL|0",
                  "zone|text|0|NULL|0", "updated_at|integer|0|NULL|0", "body|blob|0|NULL|0"}));
  EXPECT_EQ(columns("sink_states"), (Rows{"name|text|0|NULL|1", "from|integer|1|'0'|0"}));
  EXPECT_EQ(
      columns("sink_errors"),
      (Rows{"id|integer|0|NULL|1", "feed_id|text|1|NULL|0", "name|text|1|NULL|0",
            "sent|integer|1|NULL|0", "error_date|integer|0|NULL|0", "error_msg|text|0|NULL|0"}));
  EXPECT_EQ(columns("feeds_states"),
            (Rows{"id|integer|0|'1'|1", "user_settings_hash|integer|1|NULL|0",
                  "from|integer|1|NULL|0", "error|text|0|NULL|0"}));
  EXPECT_EQ(columns("domains_states"),
            (Rows{"id|integer|0|'1'|1", "from|integer|1|NULL|0", "error|text|0|NULL|0"}));
  // Origin 'c' keeps only indexes made by CREATE INDEX, leaving out those SQLite builds itself for
  // a key or a UNIQUE constraint.
  EXPECT_EQ(raw.Rows("SELECT name FROM pragma_index_list('sink_errors') WHERE \"unique\" "
                     "AND origin = 'c'"),
            (Rows{"idx_sink_errors_feed_name"}));
  // The column order is part of the check: an index serves a lookup through its leading columns,
  // here the target's name and the sent flag, before the date narrows or sorts the rest.
  EXPECT_EQ(
      raw.Rows("SELECT name FROM pragma_index_info('idx_sink_errors_name_status_error_feed')"),
      (Rows{"name", "sent", "error_date", "feed_id"}));
  // AUTOINCREMENT keeps its counter in sqlite_sequence.
  EXPECT_EQ(raw.One("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
}

// Start-up runs its table upkeep every time, so a repeat on a current file must leave the stored
// schema text, the three rows and the cursor 42 exactly as they were.
TEST_F(DatabaseTest, ASecondStartChangesNothingAndKeepsTheRows) {
  StartUp();
  ASSERT_TRUE(feeds_->Save(Context(), testing::Feeds(1, 3)));
  ASSERT_TRUE(feeds_->UpdateState(Context(), "csv", 42));
  const auto schema_sql = "SELECT sql FROM sqlite_master ORDER BY name";
  const auto before = RawDb(DbFile()).Rows(schema_sql);
  // The test gives up its handles from the first start before making the second, so that the
  // second one opens the file anew.
  db_.reset();
  feeds_.reset();

  StartUp();
  RawDb raw(DbFile());
  EXPECT_EQ(raw.Rows(schema_sql), before);
  EXPECT_EQ(raw.One("PRAGMA page_size"), "8192");
  EXPECT_EQ(raw.One("SELECT count(*) FROM feeds"), "3");
  auto state = feeds_->GetState(Context(), "csv");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->From, 42);
}

// Start-up must fill in whatever an older file lacks. The type, value, zone, sent, error_msg,
// user_settings_hash and error columns are absent here, as are the indexes. Columns have to be
// added before indexes, since one of the indexes covers the new sent column.
TEST_F(DatabaseTest, UpkeepAddsMissingColumnsAndIndexesToOlderTablesKeepingRows) {
  {
    // The block closes this connection before OpenDb runs, so the older tables are committed and
    // no lock of the test stands in the way of the upgrade.
    RawDb raw(DbFile());
    raw.Exec(R"(CREATE TABLE "feeds" ("id" text, "updated_at" integer, "body" blob,
                PRIMARY KEY ("id"));
                INSERT INTO feeds VALUES ('a', 5, 'old body');
                CREATE TABLE "sink_errors" ("id" integer PRIMARY KEY AUTOINCREMENT,
                "feed_id" text NOT NULL, "name" text NOT NULL, "error_date" integer);
                INSERT INTO sink_errors (feed_id, name, error_date) VALUES ('a', 'csv', 9);
                CREATE TABLE "feeds_states" ("id" integer PRIMARY KEY AUTOINCREMENT DEFAULT 1,
                "from" integer NOT NULL);
                INSERT INTO feeds_states VALUES (1, 77);)");
  }
  auto db = OpenDb();
  ASSERT_TRUE(NewFeeds(db));
  auto states = NewFeedsState(db);
  ASSERT_TRUE(states);

  RawDb raw(DbFile());
  // Added columns that may be null read NULL in the old row, while its id, time and body stay
  // untouched.
  EXPECT_EQ(raw.One("SELECT id, type, value, zone, updated_at, body FROM feeds"),
            "a|NULL|NULL|NULL|5|old body");
  // The added sent column reads 0 in the old row, so a failure recorded before the upgrade still
  // counts as unsent.
  EXPECT_EQ(raw.One("SELECT id, feed_id, name, sent, error_date, error_msg FROM sink_errors"),
            "1|a|csv|0|9|NULL");
  // Automatic indexes have no SQL text, so this condition leaves only those created by a
  // statement.
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                     "ORDER BY name"),
            (std::vector<std::string>{"idx_feeds_updated_at", "idx_sink_errors_feed_name",
                                      "idx_sink_errors_name_status_error_feed"}));
  auto state = (*states)->Get(Context());
  ASSERT_TRUE(state);
  // The added settings hash reads as 0 and the null error as an empty string, next to the old
  // cursor 77.
  EXPECT_EQ(*state, (domain::FeedsState{1, 0, 77, ""}));
}

TEST_F(DatabaseTest, AnExistingFileKeepsItsPageSize) {
  // The page size has to be set before the first table is created, because that fixes it for the
  // file. Start-up gives new files 8192, so finding 4096 afterwards shows that the existing size
  // won, and the Save shows that the file is still usable.
  RawDb(DbFile()).Exec("PRAGMA page_size=4096; CREATE TABLE t (x); PRAGMA journal_mode=WAL;");
  StartUp();
  EXPECT_EQ(RawDb(DbFile()).One("PRAGMA page_size"), "4096");
  EXPECT_TRUE(feeds_->Save(Context(), testing::Feeds(1, 3)));
}

// A missing key column is the case upkeep refuses: the constructor returns an error naming the
// table and the column, rather than a repository.
TEST_F(DatabaseTest, AnOlderTableWithoutItsKeyColumnIsReportedNotPatched) {
  RawDb(DbFile()).Exec(R"(CREATE TABLE "domains_states" ("from" integer))");
  auto repo = NewDomainsState(OpenDb());
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error().message(),
            R"(auto migrate domains state: table "domains_states" lacks its key column "id")");
}

TEST_F(DatabaseTest, OpeningInAMissingDirectoryFailsWithThePath) {
  // The folder is never created, and opening does not create it either; SQLite's message follows
  // the quoted path.
  const auto path = (dir_.path() / "missing" / "db.sqlite").string();
  auto db = NewSQLiteDB(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "open database '" + path + "': unable to open database file");
}

TEST_F(DatabaseTest, ConnectionsRunWithNormalSynchronousMode) {
  StartUp();
  std::string synchronous;
  // The synchronous setting belongs to each connection and is not stored in the file, so it must
  // be asked on the repository's own writing connection; a RawDb would report its own value.
  auto st = WithCtxLogger(Context(), db_).Write([&](Executor& exec) -> Status {
    AGENT_TRY(
        exec.Query("PRAGMA synchronous", {}, [&](const Row& row) { synchronous = row.Text(0); }));
    return {};
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(synchronous, "1");  // NORMAL
}

TEST_F(DatabaseTest, ManySmallCommitsCheckpointBeforeTheWalGrowsLong) {
  // A replay writes its cursor after every batch. Checkpointing by pages alone would let 5000
  // such commits (a page or two each) grow the WAL past 40 MB; every 1000 commits keeps it short.
  StartUp();
  // One page per commit already makes 5000 frames of 8192 + 24 bytes, about 41 MB, if nothing is
  // checkpointed. The limit below, 3000 pages or about 24.6 MB, lies well under that.
  for (int i = 1; i <= 5000; ++i) ASSERT_TRUE(feeds_->UpdateState(Context(), "csv", i));
  const auto wal = std::filesystem::path(DbFile().string() + "-wal");
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_LT(std::filesystem::file_size(wal), 3000u * 8192u);
}

TEST_F(DatabaseTest, AWriteLockHeldElsewhereBeyondTheBusyTimeoutFailsTheSave) {
  DatabaseOptions options;
  // Shortened so that the expected failure arrives after about 200 ms.
  options.connection.busy_timeout = 200ms;
  db_ = OpenDb(options);
  // The repository is built before the lock is taken: this creates sink_states, into which the
  // other connection inserts.
  auto feeds = NewFeeds(db_);
  ASSERT_TRUE(feeds);

  RawDb other(DbFile());
  // BEGIN IMMEDIATE takes SQLite's single write lock at once, and the open transaction holds it
  // until the COMMIT below.
  other.Exec("BEGIN IMMEDIATE; INSERT INTO sink_states VALUES ('other', 1);");
  auto st = (*feeds)->Save(Context(), testing::Feeds(1, 5));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "save indicators: database is locked");

  other.Exec("COMMIT");
  EXPECT_TRUE((*feeds)->Save(Context(), testing::Feeds(1, 5)));
  EXPECT_EQ(other.One("SELECT count(*) FROM feeds"), "5");
}

TEST_F(DatabaseTest, AnEndingContextAbandonsALockWaitWithoutWaitingOutTheBusyTimeout) {
  StartUp();  // the full 5000 ms busy timeout
  RawDb other(DbFile());
  other.Exec("BEGIN IMMEDIATE; INSERT INTO sink_states VALUES ('other', 1);");

  // With 100 ms against a busy timeout of 5000 ms, the two possible endings of the wait are told
  // apart by the error returned.
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  auto st = feeds_->UpdateState(ctx, "csv", 1);
  ASSERT_FALSE(st);
  // The deadline, not "database is locked": the wait ended with the context.
  EXPECT_TRUE(st.error().Is(ErrDeadlineExceeded())) << st.error().message();
  EXPECT_EQ(st.error().message(), "save sink state: 'csv': context deadline exceeded");
  other.Exec("ROLLBACK");
}

// The count can produce its row only after the endless recursion finishes, so the row callback
// gives no chance to stop. Only an interrupt inside the running statement can end this read.
TEST_F(DatabaseTest, AnEndingContextInterruptsARunningStatement) {
  StartUp();
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  // Counts forever unless interrupted.
  auto st = WithCtxLogger(ctx, db_).Read([](Executor& exec) -> Status {
    AGENT_TRY(
        exec.Query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                   "SELECT count(*) FROM c",
                   {}, [](const Row&) {}));
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrDeadlineExceeded())) << st.error().message();

  // The connection is usable again by the next call.
  EXPECT_TRUE(feeds_->Get(Context(), 0));
}

TEST_F(DatabaseTest, ARepositoryCallWithAnEndedContextFailsWithItsErrorAndWritesNothing) {
  StartUp();
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled before the call starts, so the outcome does not depend on timing: Save has to notice
  // the context and leave the table empty.
  cancel();
  auto st = feeds_->Save(ctx, testing::Feeds(1, 10));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrCanceled()));
  EXPECT_EQ(st.error().message(), "save indicators: context canceled");
  EXPECT_EQ(RawDb(DbFile()).One("SELECT count(*) FROM feeds"), "0");
}

// Four writers and three readers share one repository. The test asks that no call fails and no row
// is lost; it does not check which rows a reader sees, since writers may add earlier times after a
// cursor has passed them.
TEST_F(DatabaseTest, ManyThreadsReadAndWriteAtOnce) {
  StartUp();
  constexpr int kWriters = 4;
  constexpr int kPagesPerWriter = 10;
  constexpr int kPage = 50;
  std::atomic<int> failures = 0;
  {
    // Leaving this block joins the threads, so the checks below run after the last write.
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int p = 0; p < kPagesPerWriter; ++p) {
          // Gives each page its own range of numbers: writer 3 on page 9 starts at (3 * 10 + 9) *
          // 50 = 1950 and ends at 1999, so 2000 distinct indicators are expected in all.
          const int first = (w * kPagesPerWriter + p) * kPage;
          if (!feeds_->Save(Context(), testing::Feeds(first, kPage))) ++failures;
        }
      });
    }
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&, r] {
        // Each reader keeps its cursor under its own name, hence the three sink_states rows at the
        // end.
        const std::string name = fmt::format("target-{}", r);
        std::int64_t cursor = 0;
        for (int i = 0; i < 20; ++i) {
          auto page = feeds_->Get(Context(), cursor);
          if (!page) {
            ++failures;
            continue;
          }
          if (!page->empty()) cursor = page->back().UpdatedAt;
          if (!feeds_->UpdateState(Context(), name, cursor)) ++failures;
          if (!feeds_->GetState(Context(), name)) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures, 0);
  RawDb raw(DbFile());
  EXPECT_EQ(raw.One("SELECT count(*) FROM feeds"),
            std::to_string(kWriters * kPagesPerWriter * kPage));
  EXPECT_EQ(raw.One("SELECT count(*) FROM sink_states"), "3");
}

TEST_F(DatabaseTest, EveryStatementIsLoggedAtDebugWithItsArgumentsWrittenIn) {
  StartUp();
  auto [ctx, sink] = testing::CapturingContext(log::Level::Debug);
  ASSERT_TRUE(feeds_->UpdateState(ctx, "it's", 42));

  auto lines = sink->WithMessage("db_request");
  ASSERT_EQ(lines.size(), 1U);
  // The logged text has the arguments in place of placeholders, with the quote in it's doubled as
  // SQL requires.
  EXPECT_EQ(lines[0].Text("sql"),
            R"(INSERT INTO "sink_states" ("name","from") VALUES ('it''s',42) )"
            R"(ON CONFLICT ("name") DO UPDATE SET "from"="excluded"."from")");
  EXPECT_EQ(lines[0].Text("affected"), "1");
  EXPECT_NE(lines[0].Text("execution_time"), "<missing>");
}

// Looking up an unknown target finds no row, which at info level must stay silent; dropping the
// table then causes a real failure, which must give exactly one error line.
TEST_F(DatabaseTest, OnlyFailuresAreLoggedAtInfoAndAMissingRowIsNoFailure) {
  StartUp();
  auto [ctx, sink] = testing::CapturingContext(log::Level::Info);
  ASSERT_TRUE(feeds_->GetState(ctx, "new-target"));  // not found, then created
  ASSERT_TRUE(feeds_->Save(ctx, testing::Feeds(1, 2)));
  EXPECT_TRUE(sink->Lines().empty());

  RawDb(DbFile()).Exec("DROP TABLE sink_states");
  ASSERT_FALSE(feeds_->UpdateState(ctx, "csv", 1));
  auto lines = sink->WithMessage("db_error");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].level, log::Level::Error);
  EXPECT_EQ(lines[0].Text("error"), "no such table: sink_states");
  EXPECT_TRUE(lines[0].Text("sql").starts_with(R"(INSERT INTO "sink_states")"));
}

}  // namespace
}  // namespace agent::repository
