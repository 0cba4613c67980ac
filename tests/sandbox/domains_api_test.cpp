/*
 * Exercises the domain category listing over HTTP against a sandbox that each test starts with its
 * own amount of data. Walk follows the cursor from page to page until an empty page, and the tests
 * compare what it gathered with the number of domains generated, added or touched. Changes go
 * through the control endpoints, and their effect is read back through the public listing.
 */
#include <set>

#include "sandbox_fixture.h"

namespace agent::sandbox::testing {
namespace {

class DomainsApiTest : public SandboxTest {
 protected:
  static constexpr const char* kPath = "/api/v1/collections/domains-categories/plain";

  json::List Walk(const std::string& direction, int limit, std::int64_t cursor = 0) {
    json::List all;
    // Caps the requests, since a cursor that stopped advancing would loop forever. The longest
    // walk here, 700 domains by threes, needs about 234 pages.
    for (int guard = 0; guard < 10'000; ++guard) {
      const json::Value page = GetJson(fmt::format("{}?direction_sort={}&updated_at={}&limit={}",
                                                   kPath, direction, cursor, limit));
      if (Length(page) == 0) return all;
      all.insert(all.end(), Items(page).begin(), Items(page).end());
      // The last item is the newest seen in ASC and the oldest in DESC, so the cursor moves with
      // the walk. Times near 1.7e15 lie below 2^53, so even a double holds them exactly.
      cursor = static_cast<std::int64_t>(Number(all.back(), "updated_at"));
    }
    ADD_FAILURE() << "the walk did not end";
    return all;
  }
};

TEST_F(DomainsApiTest, WalkingAfterTheCursorSeesEveryDomainOnceInBothDirections) {
  // The second argument sets the number of domains, 700 here.
  StartSandbox(WithData(1, 700));
  for (const auto& [direction, limit] : std::vector<std::pair<std::string, int>>{
           {"ASC", 1000}, {"ASC", 3}, {"DESC", 1000}, {"DESC", 3}}) {
    SCOPED_TRACE(direction + " " + std::to_string(limit));
    const json::List all = Walk(direction, limit);
    std::set<std::string> names;
    for (const json::Value& domain : all) names.insert(Text(domain, "fqdn"));
    EXPECT_EQ(all.size(), 700u);
    EXPECT_EQ(names.size(), 700u);
  }
}

TEST_F(DomainsApiTest, DomainsHaveTheDocumentedShape) {
  StartSandbox(WithData(1, 50));
  const json::Value page =
      GetJson(std::string(kPath) + "?limit=50&updated_at=0&direction_sort=ASC");
  ASSERT_EQ(Length(page), 50u);
  for (const json::Value& domain : Items(page)) {
    EXPECT_FALSE(Text(domain, "fqdn").empty());
    EXPECT_FALSE(Text(domain, "original_fqdn").empty());
    // Pins the unit to microseconds: the same moment is about 1.7e9 in seconds and 1.7e12 in
    // milliseconds.
    EXPECT_GT(Number(domain, "updated_at"), 1.7e15);
    EXPECT_LE(Number(domain, "last_categorized_at"), Number(domain, "updated_at"));
    ASSERT_GE(Length(*domain.Find("categories")), 1u);
    for (const json::Value& category : Items(*domain.Find("categories"))) {
      EXPECT_GT(Number(category, "id"), 0);
      EXPECT_GT(Number(category, "group_id"), 0);
      EXPECT_FALSE(Text(category, "name").empty());
      EXPECT_FALSE(Text(category, "group_name").empty());
      EXPECT_FALSE(Text(category, "description").empty());
    }
  }
}

TEST_F(DomainsApiTest, AddedAndTouchedDomainsFollowTheNewestCursor) {
  StartSandbox(WithData(1, 30));
  const json::Value summary = Control("GET", "/_control/summary");
  // Must be read before the changes below, so that whatever lies after it comes from them alone.
  const auto newest = static_cast<std::int64_t>(Number(summary, "latest_domain_update"));
  EXPECT_TRUE(Walk("ASC", 100, newest).empty());
  Control("POST", "/_control/domains", R"({"count":4})");
  Control("POST", "/_control/domains/touch", R"({"first":0,"count":2})");
  // Four added plus two touched domains make six. The full walk then finds 30 + 4 = 34, because
  // touching moves a domain to a new time without duplicating it.
  EXPECT_EQ(Walk("ASC", 100, newest).size(), 6u);
  EXPECT_EQ(Walk("ASC", 100).size(), 34u);
}

TEST_F(DomainsApiTest, RejectsInvalidQueries) {
  StartSandbox(WithData(1, 5));
  // Times are plain integers here, so RFC 3339 text is refused, and "12abc" must not pass as 12.
  for (const char* query : {"limit=0", "limit=2000", "updated_at=2024-01-01T00:00:00Z",
                            "updated_at=12abc", "direction_sort=sideways"}) {
    const json::Value body = GetJson(fmt::format("{}?{}", kPath, query), 400);
    EXPECT_EQ(Text(body, "message"), "Bad Request") << query;
  }
}

}  // namespace
}  // namespace agent::sandbox::testing
