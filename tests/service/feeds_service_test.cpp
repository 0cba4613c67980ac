/*
 * Runs the feeds service against a real SQLite file in a temporary directory and an HTTP server
 * whose catalogue reply the tests swap. The fixture hands the service the same two repositories it
 * keeps for itself, so a test can plant rows or a cursor behind the service's back and read back
 * what the service stored. Row counts come from a second SQLite connection. The cases follow a
 * catalogue change from the platform's reply through the stored hash to the dropped tables, then
 * cover failed deliveries, reading by position and writes that span a store reset.
 */
#include "service/feeds_service.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <mutex>

#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "support/process.h"
#include "transport/rest/test_server.h"

namespace agent::service {
namespace {

using rest::testing::TestServer;

// The id must be a valid UUID, because the parse result is dereferenced unchecked. Everything but
// the id and the time is fixed, so cases differ in just the two values that reading sorts by.
domain::FeedIndicator Indicator(const char* id, std::int64_t updated_at) {
  return domain::FeedIndicator{*domain::UUID::Parse(id),
                               "URL",
                               "http://x/",
                               "MALICIOUS",
                               updated_at,
                               R"({"id":")" + std::string(id) + "\"}"};
}

/// A platform whose catalogue the test can change; pages are always empty.
class CatalogueServer {
 public:
  CatalogueServer()
      : server_([this](const httplib::Request&, httplib::Response& res) {
          // The handler can run on a server thread while the test calls SetTree. The lock keeps a
          // reply from pairing the status of one catalogue with the body of another.
          std::lock_guard lock(mu_);
          res.status = status_;
          res.set_content(tree_, "application/json");
        }) {}

  // The status falls back to 200 when left out, so a plain SetTree also ends an earlier failure
  // reply.
  void SetTree(std::string tree, int status = 200) {
    std::lock_guard lock(mu_);
    tree_ = std::move(tree);
    status_ = status;
  }
  std::string Address() const { return server_.Address(); }

 private:
  std::mutex mu_;
  std::string tree_ = "{}";
  int status_ = 200;
  // Declared last because its handler uses the three members above: they are constructed before
  // the server starts and destroyed after it has gone.
  TestServer server_;
};

class FeedsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = repository::NewSQLiteDB((dir_.path() / "db.sqlite").string());
    ASSERT_TRUE(db);
    db_ = *db;
    feeds_ = *repository::NewFeeds(db_);
    state_ = *repository::NewFeedsState(db_);
    FeedsAPIOptions api;
    api.client.address = platform_.Address();
    // With no retries, a 503 reply comes back as an error after a single request.
    api.client.retries = 0;
    auto service = NewFeedsService(api, feeds_, state_);
    ASSERT_TRUE(service) << service.error().message();
    service_ = *service;
  }

  /// Rows of a table, read with a connection of the test's own.
  int Count(const char* table) {
    // A separate connection sees committed rows only, so a count also shows that the write or drop
    // was committed and isn't just pending on the service's connection.
    sqlite3* conn = nullptr;
    EXPECT_EQ(sqlite3_open((dir_.path() / "db.sqlite").c_str(), &conn), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // SQLite can't bind a table name as a parameter, so it is spliced into the text; pass literals
    // only.
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    EXPECT_EQ(sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int count = sqlite3_column_int(stmt, 0);
    // The statement has to go first: sqlite3_close refuses with SQLITE_BUSY while one is still
    // open, and the connection would leak.
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return count;
  }

  /// Stores one indicator, a delivery cursor and a failure: what a catalogue change must drop.
  void StoreSomething() {
    // Fills three tables with one row each: feeds, sink_states and sink_errors. Running it again
    // over the same rows still leaves one of each, which the catalogue loop relies on when cases
    // that drop nothing follow one another.
    ASSERT_TRUE(feeds_->Save(Context(), {Indicator("6ba7b810-9dad-11d1-80b4-00c04fd430c8", 5)}));
    ASSERT_TRUE(feeds_->UpdateState(Context(), "misp", 5));
    ASSERT_TRUE(service_->UpsertFailedFeeds(
        Context(), {{*domain::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "refused"}},
        domain::SinkError{.Name = "misp"}));
  }

  // First member, hence destroyed last, after the handles to the database file inside it.
  testing::TempDir dir_;
  CatalogueServer platform_;
  std::shared_ptr<repository::Database> db_;
  std::shared_ptr<domain::FeedsRepo> feeds_;
  std::shared_ptr<domain::FeedsStateRepo> state_;
  std::shared_ptr<FeedsService> service_;
};

TEST_F(FeedsServiceTest, FirstCheckStoresTheCatalogueHashWithCursorZero) {
  platform_.SetTree(R"({"feeds":[{"id":"a","name":"A"}]})");
  const StateCheck check = service_->CheckState(Context());
  ASSERT_FALSE(check.error) << check.error->message();
  ASSERT_TRUE(check.state);
  EXPECT_NE(check.state->UserSettingsHash, 0U);
  EXPECT_EQ(check.state->From, 0);
  // The returned state must be the persisted one, so the first check has saved it and not just
  // computed it.
  EXPECT_EQ(*state_->Get(Context()), *check.state);
}

TEST_F(FeedsServiceTest, CatalogueChangesDropEverythingAndRewindTheCursor) {
  const char* base = R"({"feeds":[{"id":"a","name":"A","feeds":[{"id":"b","name":"B"}]},)"
                     R"({"id":"c","name":"C"}]})";
  struct Case {
    const char* name;
    const char* tree;
    bool drops;
  };
  // Order of siblings and keys, null members, empty lists and empty descriptions must not alter
  // the hash. A name or the set of feeds must, at any depth: turning B into B2 inside A drops
  // everything although A's own members are the same.
  const Case cases[] = {
      {"same catalogue", base, false},
      {"reordered at every depth",
       R"({"feeds":[{"name":"C","id":"c"},{"id":"a","name":"A","feeds":[{"id":"b","name":"B"}]}]})",
       false},
      {"null members count as absent",
       R"({"feeds":[{"id":"c","name":"C","parent_id":null,"feeds":[]},)"
       R"({"id":"a","name":"A","feeds":[{"id":"b","name":"B","description":null}]}]})",
       false},
      {"empty description counts as absent",
       R"({"feeds":[{"id":"c","name":"C","description":""},)"
       R"({"id":"a","name":"A","feeds":[{"id":"b","name":"B"}]}]})",
       false},
      {"renamed deep down",
       R"({"feeds":[{"id":"a","name":"A","feeds":[{"id":"b","name":"B2"}]},{"id":"c","name":"C"}]})",
       true},
      {"feed added",
       R"({"feeds":[{"id":"a","name":"A","feeds":[{"id":"b","name":"B"}]},)"
       R"({"id":"c","name":"C"},{"id":"d","name":"D"}]})",
       true},
      {"feed removed", R"({"feeds":[{"id":"a","name":"A","feeds":[{"id":"b","name":"B"}]}]})",
       true},
      {"child removed", R"({"feeds":[{"id":"a","name":"A"},{"id":"c","name":"C"}]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Going back to the base first makes its hash the stored one, whatever tree the previous case
    // ended with.
    platform_.SetTree(base);
    ASSERT_FALSE(service_->CheckState(Context()).error);
    StoreSomething();
    // A cursor of 42 and an error text make both outcomes visible: a kept state equals this one
    // exactly, while a rewound one shows 0 and an empty error.
    domain::FeedsState advanced = *state_->Get(Context());
    advanced.From = 42;
    advanced.Error = "earlier failure";
    ASSERT_TRUE(state_->Save(Context(), advanced));

    platform_.SetTree(c.tree);
    const StateCheck check = service_->CheckState(Context());
    ASSERT_FALSE(check.error);
    const domain::FeedsState stored = *state_->Get(Context());
    EXPECT_EQ(stored, *check.state);
    if (c.drops) {
      EXPECT_EQ(Count("feeds"), 0);
      EXPECT_EQ(Count("sink_states"), 0);
      EXPECT_EQ(Count("sink_errors"), 0);
      EXPECT_EQ(stored.From, 0);
      EXPECT_EQ(stored.Error, "");
      EXPECT_NE(stored.UserSettingsHash, advanced.UserSettingsHash);
    } else {
      EXPECT_EQ(Count("feeds"), 1);
      EXPECT_EQ(Count("sink_states"), 1);
      EXPECT_EQ(Count("sink_errors"), 1);
      EXPECT_EQ(stored, advanced);
    }
  }
}

TEST_F(FeedsServiceTest, FailedCatalogueRequestKeepsEverythingAndReturnsTheState) {
  platform_.SetTree(R"({"feeds":[]})");
  ASSERT_FALSE(service_->CheckState(Context()).error);
  StoreSomething();
  platform_.SetTree(R"({"status":503,"message":"Service Unavailable"})", 503);
  const StateCheck check = service_->CheckState(Context());
  ASSERT_TRUE(check.error);
  EXPECT_EQ(check.error->message(), "503 Service Unavailable");
  // The check carries an error and a state at once, so a caller can go on from the stored cursor
  // while the platform is down.
  ASSERT_TRUE(check.state);
  EXPECT_EQ(*check.state, *state_->Get(Context()));
  EXPECT_EQ(Count("feeds"), 1);
}

TEST_F(FeedsServiceTest, CatalogueHashIsNeverNegativeAsASignedNumber) {
  FeedsTree tree;
  // Each round adds a feed and so hashes a different tree. One hash could have a clear top bit by
  // chance, two hundred in a row hardly.
  for (int i = 0; i < 200; ++i) {
    tree.Feeds.push_back({.ID = std::to_string(i), .Name = "feed"});
    // Below 2^63 the value fits a signed 64-bit integer, the widest integer SQLite stores.
    EXPECT_LT(CatalogueHash(tree), std::uint64_t{1} << 63);
  }
}

TEST_F(FeedsServiceTest, UpsertFailedFeedsWritesOneRowPerErrorForTheTemplatesTarget) {
  const auto a = *domain::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const auto b = *domain::UUID::Parse("0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d");

  EXPECT_TRUE(service_->UpsertFailedFeeds(Context(), {}, domain::SinkError{.Name = "csv"}));
  EXPECT_EQ(Count("sink_errors"), 0);

  // Failures without a target are refused and leave no row, whereas the empty list above succeeds.
  auto nil = service_->UpsertFailedFeeds(Context(), {{a, "x"}}, std::nullopt);
  ASSERT_FALSE(nil);
  EXPECT_TRUE(nil.error().Is(ErrNilState()));
  EXPECT_EQ(nil.error().message(), "state is nil");
  EXPECT_EQ(Count("sink_errors"), 0);

  ASSERT_TRUE(service_->UpsertFailedFeeds(Context(), {{a, "refused"}, {b, "too long"}},
                                          domain::SinkError{.Name = "csv", .Sent = false}));
  EXPECT_EQ(Count("sink_errors"), 2);
  // The same pair again updates its row.
  ASSERT_TRUE(
      service_->UpsertFailedFeeds(Context(), {{a, "again"}}, domain::SinkError{.Name = "csv"}));
  EXPECT_EQ(Count("sink_errors"), 2);
}

TEST_F(FeedsServiceTest, StoredFeedsAreReadByTimeThenIdAfterAPosition) {
  const std::string a = "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d";
  const std::string b = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  // Saved with b ahead of a, both at time 5, and the earliest last, so insertion order can't pass
  // for the expected order.
  ASSERT_TRUE(
      service_->SaveFeeds(Context(), {Indicator(b.c_str(), 5), Indicator(a.c_str(), 5),
                                      Indicator("ffffffff-0000-4000-8000-000000000001", 9),
                                      Indicator("11111111-0000-4000-8000-000000000001", 0)}));
  struct Case {
    const char* name;
    domain::FeedPosition after;
    std::vector<std::string> want;
  };
  // PositionOf(5) lies behind every id of time 5, but PositionOf(0) lies before time 0 itself, so
  // a new cursor still reads the indicator stored with 0. The position {5, a} resumes inside a
  // time: b at 5 follows, then the one at 9.
  const Case cases[] = {
      {"the first cursor is before everything, also before an indicator without a time",
       PositionOf(0),
       {"11111111-0000-4000-8000-000000000001", a, b, "ffffffff-0000-4000-8000-000000000001"}},
      {"after a time: nothing of that time",
       PositionOf(5),
       {"ffffffff-0000-4000-8000-000000000001"}},
      {"after an id: the rest of its time",
       {5, *domain::UUID::Parse(a)},
       {b, "ffffffff-0000-4000-8000-000000000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = service_->GetFeedsAfter(Context(), c.after);
    ASSERT_TRUE(read);
    std::vector<std::string> ids;
    for (const auto& feed : *read) ids.push_back(feed.ID.String());
    EXPECT_EQ(ids, c.want);
  }
}

TEST_F(FeedsServiceTest, ACursorOrFailureReadBeforeAStoreResetIsNotWrittenAfterIt) {
  auto cursor = service_->GetSinkState(Context(), "kafka");
  ASSERT_TRUE(cursor);
  // The generation is taken before the drop, as a sink would hold it while its delivery is under
  // way. Both writes below pass it and must be refused, or they would put a cursor and a failure
  // for vanished indicators into the emptied store.
  const domain::StoreGeneration before = service_->Generation();
  ASSERT_TRUE(feeds_->Drop(Context()));

  auto moved = service_->UpdateSinkState(Context(), "kafka", 5, before);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().Is(domain::ErrStoreReset()));
  auto failed = service_->UpsertFailedFeeds(
      Context(), {{*domain::UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), "x"}},
      domain::SinkError{.Name = "kafka"}, before);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(domain::ErrStoreReset()));
  EXPECT_EQ(Count("sink_states"), 0);
  EXPECT_EQ(Count("sink_errors"), 0);
  // Read after the reset, the same writes go through.
  ASSERT_TRUE(service_->UpdateSinkState(Context(), "kafka", 5, service_->Generation()));
  EXPECT_EQ(Count("sink_states"), 1);
}

}  // namespace
}  // namespace agent::service
