/*
 * Drives the domains client over real HTTP against a TestServer started for the test, then
 * compares what the server recorded and what the caller got back. A client is made, given its
 * address and sort direction through Init, and asked for pages by cursor and limit. The cases
 * cover the query string, the decoding of a page, the error made from a 401 answer, and the rule
 * that the first working Init fixes the parameters.
 */
#include "transport/rest/domains_api.h"

#include <gtest/gtest.h>

#include "domain/errors.h"
#include "transport/rest/errors.h"
#include "transport/rest/test_server.h"

namespace agent::rest {
namespace {

using testing::TestServer;

// Retries are off, so one GetDomains call should leave one recorded request, which the query test
// asserts.
ClientOptions Server(const std::string& address) {
  ClientOptions server;
  server.address = address;
  server.retries = 0;
  return server;
}

TEST(DomainsAPI, QueryCarriesDirectionCursorAndPageSize) {
  struct Case {
    std::string direction;
    std::int64_t limit;
    std::int64_t cursor;
    std::multimap<std::string, std::string> expected;
  };
  // A limit of 250 goes out unchanged, while 0 and 2000 both become 1000. The cursor is passed
  // through even when negative (-5 stays "-5"), and "asc" is sent in upper case.
  const Case cases[] = {
      {"ASC", 250, 0, {{"direction_sort", "ASC"}, {"updated_at", "0"}, {"limit", "250"}}},
      {"DESC",
       0,
       1709636829123456,
       {{"direction_sort", "DESC"}, {"updated_at", "1709636829123456"}, {"limit", "1000"}}},
      {"asc", 2000, -5, {{"direction_sort", "ASC"}, {"updated_at", "-5"}, {"limit", "1000"}}},
  };
  for (const auto& c : cases) {
    TestServer server([](const httplib::Request&, httplib::Response& res) {
      res.set_content("[]", "application/json");
    });
    auto api = NewDomainsAPI();
    ASSERT_TRUE(api->Init(Server(server.Address()), c.direction));
    auto page = api->GetDomains(Context(), c.cursor, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_TRUE(page->empty());
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].path, "/api/v1/collections/domains-categories/plain");
    EXPECT_EQ(server.Requests()[0].params, c.expected);
  }
}

TEST(DomainsAPI, DecodesThePageInOrder) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    // The first element has the larger updated_at (20 before 10), so a client that sorted the page
    // would fail here. It also lacks categories, which must decode as an empty list.
    res.set_content(R"([{"fqdn":"b.example","updated_at":20},{"fqdn":"a.example","updated_at":10,)"
                    R"("categories":[{"id":1,"name":"Phishing","group_id":2}]}])",
                    "application/json");
  });
  auto api = NewDomainsAPI();
  ASSERT_TRUE(api->Init(Server(server.Address()), "ASC"));
  auto page = api->GetDomains(Context(), 0, kMaxPageLimit);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 2U);
  EXPECT_EQ((*page)[0].Fqdn, "b.example");
  EXPECT_TRUE((*page)[0].Categories.empty());
  EXPECT_EQ((*page)[1].UpdatedAt, 10U);
  EXPECT_EQ((*page)[1].Categories.at(0).Name, "Phishing");
}

TEST(DomainsAPI, UnauthorizedAnswerIsThePlatformError) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("denied", "text/plain");
  });
  auto api = NewDomainsAPI();
  ASSERT_TRUE(api->Init(Server(server.Address()), "ASC"));
  auto page = api->GetDomains(Context(), 0, kMaxPageLimit);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().message(), "401 Unauthorized");
  EXPECT_NE(page.error().As<domain::APIError>(), nullptr);
}

TEST(DomainsAPI, InitActsOnceAndChecksTheDirection) {
  auto bad = NewDomainsAPI();
  auto init = bad->Init(Server("http://x"), "SIDEWAYS");
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().message(), "invalid domain.SortingDirection value: 'SIDEWAYS'");
  EXPECT_TRUE(bad->GetDomains(Context(), 0, kMaxPageLimit).error().Is(ErrNotInitialized()));

  auto api = NewDomainsAPI();
  ASSERT_TRUE(api->Init(Server("http://x"), "DESC"));
  // An empty address and another direction are both ignored: the call succeeds and DESC stays in
  // force.
  ASSERT_TRUE(api->Init(Server(""), "ASC"));
  EXPECT_EQ(api->Prepared()->DirectionSort.String(), "DESC");
}

}  // namespace
}  // namespace agent::rest
