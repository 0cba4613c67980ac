/*
 * Exercises the feeds and domains state stores on a real SQLite file, where each table holds one
 * row whose id is 1. SetUp opens the database and builds both stores on the same handle before
 * each test. Tests act through the stores and then read the table by raw SQL on the same file, so
 * what a store returns and what it wrote are checked apart.
 */
#include "repository/state_repos.h"

#include <gtest/gtest.h>

#include "repository/test_db.h"

namespace agent::repository {
namespace {

using testing::RawDb;

class StateReposTest : public testing::DbTest {
 protected:
  // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so tests can use
  // both stores without checking them for null.
  void SetUp() override {
    db_ = OpenDb();
    ASSERT_TRUE(db_);
    auto feeds = NewFeedsState(db_);
    ASSERT_TRUE(feeds) << feeds.error().message();
    feeds_ = *feeds;
    auto domains = NewDomainsState(db_);
    ASSERT_TRUE(domains) << domains.error().message();
    domains_ = *domains;
  }

  std::vector<std::string> Rows(const char* sql) { return RawDb(DbFile()).Rows(sql); }

  std::shared_ptr<Database> db_;
  std::shared_ptr<domain::FeedsStateRepo> feeds_;
  std::shared_ptr<domain::DomainsStateRepo> domains_;
  Context ctx_;
};

TEST_F(StateReposTest, GetOnAnEmptyTableCreatesTheOneZeroRow) {
  auto feeds = feeds_->Get(ctx_);
  ASSERT_TRUE(feeds);
  EXPECT_EQ(*feeds, (domain::FeedsState{1, 0, 0, ""}));
  auto domains = domains_->Get(ctx_);
  ASSERT_TRUE(domains);
  EXPECT_EQ(*domains, (domain::DomainsState{1, 0, ""}));

  // The second Get has to find the row made by the first: the raw query would show two rows if Get
  // inserted each time.
  ASSERT_TRUE(feeds_->Get(ctx_));
  EXPECT_EQ(Rows(R"(SELECT id, user_settings_hash, "from", error FROM feeds_states)"),
            (std::vector<std::string>{"1|0|0|"}));
  EXPECT_EQ(Rows(R"(SELECT id, "from", error FROM domains_states)"),
            (std::vector<std::string>{"1|0|"}));
}

TEST_F(StateReposTest, SaveAlwaysWritesRowOne) {
  // The id 7 is ignored and the row is stored as 1. The hash is 2^63 - 1, which is
  // 9223372036854775807, the largest integer a SQLite column can hold although the field is
  // unsigned.
  ASSERT_TRUE(
      feeds_->Save(ctx_, domain::FeedsState{7, (std::uint64_t{1} << 63) - 1, 1234, "boom"}));
  EXPECT_EQ(Rows(R"(SELECT id, user_settings_hash, "from", error FROM feeds_states)"),
            (std::vector<std::string>{"1|9223372036854775807|1234|boom"}));
  auto got = feeds_->Get(ctx_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (domain::FeedsState{1, (std::uint64_t{1} << 63) - 1, 1234, "boom"}));

  ASSERT_TRUE(domains_->Save(ctx_, domain::DomainsState{7, 55, "late"}));
  // A second save under another id replaces the first, so 66 stands in place of 55 and the empty
  // error clears "late".
  ASSERT_TRUE(domains_->Save(ctx_, domain::DomainsState{3, 66, ""}));
  EXPECT_EQ(Rows(R"(SELECT id, "from", error FROM domains_states)"),
            (std::vector<std::string>{"1|66|"}));
}

TEST_F(StateReposTest, SaveWithoutARecordWritesTheZeroState) {
  // Non-zero values go in first, so that saving nullopt is seen to overwrite them. The domains
  // table is still empty, which covers the insert case.
  ASSERT_TRUE(feeds_->Save(ctx_, domain::FeedsState{1, 42, 99, "x"}));
  ASSERT_TRUE(feeds_->Save(ctx_, std::nullopt));
  ASSERT_TRUE(domains_->Save(ctx_, std::nullopt));
  EXPECT_EQ(Rows(R"(SELECT id, user_settings_hash, "from", error FROM feeds_states)"),
            (std::vector<std::string>{"1|0|0|"}));
  EXPECT_EQ(Rows(R"(SELECT id, "from", error FROM domains_states)"),
            (std::vector<std::string>{"1|0|"}));
}

TEST_F(StateReposTest, CreateResetsAnExistingRow) {
  ASSERT_TRUE(domains_->Save(ctx_, domain::DomainsState{1, 500, "e"}));
  auto created = domains_->Create(ctx_);
  ASSERT_TRUE(created);
  EXPECT_EQ(*created, (domain::DomainsState{1, 0, ""}));
  EXPECT_EQ(Rows(R"(SELECT id, "from", error FROM domains_states)"),
            (std::vector<std::string>{"1|0|"}));
}

TEST_F(StateReposTest, ErrorsCarryTheirOwnTexts) {
  // Without its table each call fails inside SQLite, so the messages show the store's own prefix
  // followed by the SQLite text.
  RawDb(DbFile()).Exec("DROP TABLE feeds_states; DROP TABLE domains_states");
  struct Case {
    Status got;
    const char* want;
  };
  // Get and Create return results with different value types; dropping the value lets them share
  // one table with Save, which is compared as it is.
  const auto status = [](auto result) -> Status {
    if (!result) return Err(result.error());
    return {};
  };
  const Case cases[] = {
      {status(feeds_->Get(ctx_)), "get feeds state: no such table: feeds_states"},
      {status(feeds_->Create(ctx_)), "create feeds state: no such table: feeds_states"},
      {feeds_->Save(ctx_, std::nullopt), "save feeds state: no such table: feeds_states"},
      {status(domains_->Get(ctx_)), "get domain state: no such table: domains_states"},
      {status(domains_->Create(ctx_)), "create domain state: no such table: domains_states"},
      {domains_->Save(ctx_, std::nullopt), "save domain state: no such table: domains_states"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace agent::repository
