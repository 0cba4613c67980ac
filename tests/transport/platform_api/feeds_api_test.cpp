/*
 * Checks the feeds client from its configuration to its results, mostly against a local TestServer
 * whose handler returns a canned answer. Init turns a FeedsQuery into prepared parameters once;
 * GetFeeds then sends them with a cursor and a limit, and GetFeedsTree fetches the catalogue
 * without a query. The tests read the server's recorded requests to judge what was sent, and the
 * returned page, tree or error to judge how the answer was understood. Init has to succeed on its
 * first call, since a client whose first Init failed keeps refusing requests.
 */
#include "transport/rest/feeds_api.h"

#include <gtest/gtest.h>

#include "domain/errors.h"
#include "tools/rfc3339/rfc3339.h"
#include "transport/rest/errors.h"
#include "transport/rest/test_server.h"

namespace agent::rest {
namespace {

using testing::TestServer;

// PageKeepsTheBodiesAsSentInOrder compares this text byte for byte with the decoded Body, so a
// change in spacing or key order here changes what that test expects. The two raw strings join
// into one object with nothing between them.
constexpr const char* kIndicator =
    R"({"id":"0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d","type":"URL","value":"http://x.example/",)"
    R"("zone":"SUSPICIOUS","updated_at":"2024-03-05T11:07:09.5Z","feeds":[{"id":"f1"}]})";

ClientOptions Server(const std::string& address) {
  ClientOptions server;
  server.address = address;
  server.retries = 0;
  return server;
}

/// One value of each query key the server received on its last request.
std::map<std::string, std::string> LastQuery(const TestServer& server) {
  const auto requests = server.Requests();
  std::map<std::string, std::string> query;
  if (requests.empty()) return query;
  for (const auto& [key, value] : requests.back().params) {
    // The recorded parameters are a multimap, and copying them into a map would hide a repeated
    // key because the later value overwrites the earlier one. Counting each key first exposes the
    // repeat.
    EXPECT_EQ(requests.back().params.count(key), 1U) << key << " must carry one value";
    query[key] = value;
  }
  return query;
}

void ReplyJSON(httplib::Response& res, const std::string& body, int status = 200) {
  res.status = status;
  res.set_content(body, "application/json");
}

TEST(FeedsAPI, QueryCarriesThePreparedFilter) {
  struct Case {
    std::vector<std::string> fields, types, actions;
    std::string direction;
    std::int64_t limit;
    std::map<std::string, std::string> expected;  // checked keys only
  };
  // The fields always end up containing id and updated_at: "zone,id" gains updated_at, an empty
  // list becomes "id,updated_at", and "updated_at,value,value" loses its repeat and gains id at
  // the end. Types are compared after conversion to upper case, so "ipv4" and "IPv4" leave a
  // single IPV4. Limits of 0, -3 and 5000 are all sent as 1000.
  const Case cases[] = {
      {{"zone", "id"},
       {"ipv4", "sha256"},
       {"create", "delete"},
       "ASC",
       250,
       {{"fields", "zone,id,updated_at"},
        {"indicator_types", "IPV4,SHA256"},
        {"actions", "CREATE,DELETE"},
        {"direction_sort", "ASC"},
        {"limit", "250"}}},
      {{},
       {},
       {},
       "desc",
       0,
       {{"fields", "id,updated_at"},
        {"indicator_types", ""},
        {"actions", ""},
        {"direction_sort", "DESC"},
        {"limit", "1000"}}},
      {{"updated_at", "value", "value"},
       {"ipv4", "IPv4"},
       {},
       "ASC",
       5000,
       {{"fields", "updated_at,value,id"}, {"indicator_types", "IPV4"}, {"limit", "1000"}}},
      {{}, {}, {}, "ASC", -3, {{"limit", "1000"}}},
  };
  for (const auto& c : cases) {
    TestServer server(
        [](const httplib::Request&, httplib::Response& res) { ReplyJSON(res, "[]"); });
    auto api = NewFeedsAPI();
    FeedsQuery asked;
    asked.fields = c.fields;
    asked.types = c.types;
    asked.actions = c.actions;
    asked.direction = c.direction;
    ASSERT_TRUE(api->Init(Server(server.Address()), asked));
    auto page = api->GetFeeds(Context(), 1'500'000, c.limit);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_TRUE(page->empty());

    const auto query = LastQuery(server);
    // The six keys are the five named in the table plus updated_at. They are sent even when a
    // filter is empty, and the count also catches an extra key that the loop below would not look
    // for.
    EXPECT_EQ(query.size(), 6U);
    for (const auto& [key, value] : c.expected) EXPECT_EQ(query.at(key), value) << key;
    // The cursor counts microseconds, so 1'500'000 is 1.5 seconds after the epoch. The expected
    // text comes from the formatter itself instead of being written out, which ties the query to
    // that function's output.
    EXPECT_EQ(query.at("updated_at"), rfc3339::FormatLocal(1'500'000, rfc3339::Fraction::Trimmed));
  }
}

TEST(FeedsAPI, PathJoinsTheBaseAddressAndTheConfiguredSubPath) {
  struct Case {
    std::string address_suffix;
    std::optional<std::string> path;
    std::string expected;
  };
  // Trailing slashes of the base address are dropped, so "/api///" gives "/api/api/v2/feeds". In
  // the sub-path, empty and "." segments vanish and ".." removes the segment before it:
  // "a//./b/../c" becomes "a/c". An absent path and an empty one both give the plain feeds path.
  const Case cases[] = {
      {"", std::nullopt, "/api/v2/feeds"},      {"/api///", std::nullopt, "/api/api/v2/feeds"},
      {"", "extra", "/api/v2/feeds/extra"},     {"", "/extra/", "/api/v2/feeds/extra"},
      {"", "a//./b/../c", "/api/v2/feeds/a/c"}, {"", "", "/api/v2/feeds"},
  };
  for (const auto& c : cases) {
    TestServer server(
        [](const httplib::Request&, httplib::Response& res) { ReplyJSON(res, "[]"); });
    auto api = NewFeedsAPI();
    FeedsQuery query;
    query.path = c.path;
    ASSERT_TRUE(api->Init(Server(server.Address() + c.address_suffix), query));
    ASSERT_TRUE(api->GetFeeds(Context(), 0, kMaxPageLimit));
    ASSERT_EQ(server.Requests().size(), 1U);
    EXPECT_EQ(server.Requests()[0].path, c.expected);
  }
}

TEST(FeedsAPI, PageKeepsTheBodiesAsSentInOrder) {
  // Here updated_at comes before id, the reverse of kIndicator, so a body rebuilt in a fixed key
  // order would not match both. The string is declared before the server because the handler
  // captures it by reference.
  const std::string second =
      R"({"updated_at":"2024-03-05T11:07:08Z","id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})";
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    ReplyJSON(res, std::string("[") + kIndicator + ",  " + second + "]");
  });
  auto api = NewFeedsAPI();
  ASSERT_TRUE(api->Init(Server(server.Address()), {}));
  auto page = api->GetFeeds(Context(), 0, kMaxPageLimit);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 2U);
  EXPECT_EQ((*page)[0].Body, kIndicator);
  EXPECT_EQ((*page)[0].Zone, "SUSPICIOUS");
  // 2024-03-05T11:07:09.5Z is 1709636829 seconds after the epoch; the half second adds 500000
  // microseconds.
  EXPECT_EQ((*page)[0].UpdatedAt, 1709636829500000);
  EXPECT_EQ((*page)[1].Body, second);
}

TEST(FeedsAPI, FailedAnswersBecomeErrorsAndNoPartialPage) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    const char* error;  // empty: success with an empty page
  };
  // The expected errors are substrings of the full message. A platform JSON body supplies the text
  // after the status (404 gives "no such feed"), while an HTML body leaves the standard reason
  // phrase. A 200 is not enough for success: the content must be JSON and decode as an array. In
  // the bad indicator case element 0 is valid, yet the caller gets an error and not a page of one.
  const Case cases[] = {
      {"502 with html", 502, "<html>bad gateway</html>", "text/html", "502 Bad Gateway"},
      {"404 platform body", 404, R"({"status":404,"message":"no such feed"})", "application/json",
       "404 no such feed"},
      {"one bad indicator", 200, std::string("[") + kIndicator + R"(,{"id":"x"}])",
       "application/json", "decode feeds: element 1"},
      {"an empty array", 200, "[]", "application/json", ""},
      {"200 not json", 200, "hello", "text/plain", "200 OK: the answer is not JSON (text/plain)"},
      {"200 html", 200, "<html>sign in</html>", "text/html",
       "200 OK: the answer is not JSON (text/html)"},
      {"204", 204, "", "", "204 No Content: the answer is not JSON"},
      {"302", 302, "", "", "302 Found: redirects are not followed"},
      {"304", 304, "", "", "304 Not Modified: redirects are not followed"},
      {"null", 200, "null", "application/json", "decode feeds: expected a JSON array"},
  };
  for (const auto& c : cases) {
    TestServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      // With an empty body set_content is skipped, so the handler sets no content type for the 204
      // and redirect cases.
      if (!c.body.empty()) res.set_content(c.body, c.content_type);
    });
    auto api = NewFeedsAPI();
    ASSERT_TRUE(api->Init(Server(server.Address()), {}));
    auto page = api->GetFeeds(Context(), 0, kMaxPageLimit);
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(page) << c.name << ": " << page.error().message();
      EXPECT_TRUE(page->empty()) << c.name;
    } else {
      ASSERT_FALSE(page) << c.name;
      EXPECT_NE(page.error().message().find(c.error), std::string::npos)
          << c.name << ": " << page.error().message();
    }
    EXPECT_EQ(server.Requests().size(), 1U) << c.name << ": answers are never retried";
  }
}

// Only a JSON object is a catalogue: anything else must never pass for an empty one, whose
// changed hash would drop every stored indicator, cursor and failure.
TEST(FeedsAPI, TreeAnswersThatAreNoCatalogueAreErrors) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string content_type;
    const char* error;  // empty: a catalogue
  };
  // An object without a feeds member still counts as a catalogue, whereas an array or null does
  // not. The "empty json body" case uses one space because an empty string would skip set_content
  // below and lose the JSON content type; with the space, the answer gets as far as the decoder
  // and fails there.
  const Case cases[] = {
      {"catalogue", 200, R"({"feeds":[{"id":"1","name":"a"}]})", "application/json", ""},
      {"no feeds member", 200, "{}", "application/json", ""},
      {"302 to a login page", 302, "", "", "302 Found: redirects are not followed"},
      {"204", 204, "", "", "204 No Content: the answer is not JSON"},
      {"200 html", 200, "<html>proxy</html>", "text/html", "the answer is not JSON (text/html)"},
      {"empty json body", 200, " ", "application/json", "decode feeds tree"},
      {"an array", 200, "[]", "application/json", "decode feeds tree: expected a JSON object"},
      {"null", 200, "null", "application/json", "decode feeds tree: expected a JSON object"},
  };
  for (const auto& c : cases) {
    TestServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (!c.body.empty()) res.set_content(c.body, c.content_type);
    });
    auto api = NewFeedsAPI();
    ASSERT_TRUE(api->Init(Server(server.Address()), {}));
    auto tree = api->GetFeedsTree(Context());
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(tree) << c.name << ": " << tree.error().message();
    } else {
      ASSERT_FALSE(tree) << c.name;
      EXPECT_NE(tree.error().message().find(c.error), std::string::npos)
          << c.name << ": " << tree.error().message();
    }
  }
}

TEST(FeedsAPI, PlatformErrorsStayRecognisableByKind) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    ReplyJSON(res, R"({"status":401,"message":"Unauthorized","description":"token"})", 401);
  });
  auto api = NewFeedsAPI();
  ASSERT_TRUE(api->Init(Server(server.Address()), {}));
  auto tree = api->GetFeedsTree(Context());
  ASSERT_FALSE(tree);
  // The typed record has to stay reachable through the returned error so that callers can branch
  // on Status without parsing text. The message carries the status and the platform's message but
  // leaves out the description, "token".
  const auto* record = tree.error().As<domain::APIError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Status, 401);
  EXPECT_EQ(tree.error().message(), "401 Unauthorized");
}

TEST(FeedsAPI, BodiesLargerThanTheBoundAreRefused) {
  // The brackets make the body two bytes longer than the bound. It is otherwise a valid empty
  // array padded with spaces, so size is the one reason left to refuse it.
  const std::string huge = "[" + std::string(kMaxPlatformBodyBytes, ' ') + "]";
  TestServer server([&](const httplib::Request&, httplib::Response& res) { ReplyJSON(res, huge); });
  auto api = NewFeedsAPI();
  ASSERT_TRUE(api->Init(Server(server.Address()), {}));
  auto page = api->GetFeeds(Context(), 0, kMaxPageLimit);
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().message().find("exceeds"), std::string::npos) << page.error().message();
}

TEST(FeedsAPI, TreeIsRequestedWithoutQuery) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    ReplyJSON(res, R"({"feeds":[{"id":"a","name":"A","feeds":[{"id":"b","name":"B"}]}]})");
  });
  auto api = NewFeedsAPI();
  ASSERT_TRUE(api->Init(Server(server.Address()), {}));
  auto tree = api->GetFeedsTree(Context());
  ASSERT_TRUE(tree) << tree.error().message();
  ASSERT_EQ(tree->Feeds.size(), 1U);
  EXPECT_EQ(tree->Feeds[0].Feeds[0].Name, "B");
  ASSERT_EQ(server.Requests().size(), 1U);
  // The tree lives one segment below the feeds path, and the filter prepared by Init must not leak
  // into its request.
  EXPECT_EQ(server.Requests()[0].path, "/api/v2/feeds/tree");
  EXPECT_TRUE(server.Requests()[0].params.empty());
}

TEST(FeedsAPI, InitActsOnlyOnTheFirstCall) {
  auto api = NewFeedsAPI();
  FeedsQuery query;
  query.direction = "DESC";
  // No TestServer runs in this test: Init prepares the parameters without needing an answer from
  // the platform.
  ASSERT_TRUE(api->Init(Server("http://127.0.0.1:1"), query));
  query.direction = "ASC";
  // On a fresh client either the unknown type or the empty address would make Init fail, as
  // InitFailures shows. Success here means the second call's arguments are not examined, and DESC
  // survives.
  query.types = {"no-such-type"};
  EXPECT_TRUE(api->Init(Server(""), query));
  ASSERT_TRUE(api->Prepared());
  EXPECT_EQ(api->Prepared()->DirectionSort.String(), "DESC");
}

TEST(FeedsAPI, InitFailures) {
  struct Case {
    const char* name;
    FeedsQuery query;
    std::string address;
    const char* error;
  };
  FeedsQuery bad_type, bad_field, bad_action, bad_direction;
  // The valid "ipv4" comes first, so the error must name the offending entry and not merely the
  // first one.
  bad_type.types = {"ipv4", "ipv5"};
  bad_type.fields = {"nope"};  // types are converted first
  // Field names are matched by exact case: "id" is accepted and "ID" is not, unlike indicator
  // types, where "ipv4" and "IPv4" are both taken.
  bad_field.fields = {"id", "ID"};
  bad_action.actions = {"remove"};
  bad_direction.direction = "UP";
  const Case cases[] = {
      {"type", bad_type, "http://x", "invalid domain.IoCType value: 'ipv5'"},
      {"field", bad_field, "http://x", "invalid domain.FeedIndicatorField value: 'ID'"},
      {"action", bad_action, "http://x", "invalid domain.FeedItemAction value: 'remove'"},
      {"direction", bad_direction, "http://x", "invalid domain.SortingDirection value: 'UP'"},
      {"address", {}, "", "invalid api address"},
  };
  for (const auto& c : cases) {
    auto api = NewFeedsAPI();
    auto init = api->Init(Server(c.address), c.query);
    ASSERT_FALSE(init) << c.name;
    // The messages are compared whole, unlike the substring checks on server answers, so any
    // change of wording in these errors shows up here.
    EXPECT_EQ(init.error().message(), c.error) << c.name;
  }
}

TEST(FeedsAPI, CallsBeforeAWorkingInitAreRefused) {
  auto never = NewFeedsAPI();
  EXPECT_TRUE(never->GetFeeds(Context(), 0, kMaxPageLimit).error().Is(ErrNotInitialized()));

  auto failed = NewFeedsAPI();
  // The default query is valid, so the empty address alone makes this Init fail, after the
  // parameters were prepared. The later Init finds those parameters and reports success, yet
  // GetFeeds is still refused. Callers therefore have to act on the result of the first Init and
  // make a new client to try another address.
  ASSERT_FALSE(failed->Init(Server(""), {}));
  EXPECT_TRUE(failed->GetFeedsTree(Context()).error().Is(ErrNotInitialized()));
  EXPECT_TRUE(failed->Init(Server("http://127.0.0.1:1"), {})) << "the parameters already exist";
  EXPECT_TRUE(failed->GetFeeds(Context(), 0, kMaxPageLimit).error().Is(ErrNotInitialized()));
}

}  // namespace
}  // namespace agent::rest
