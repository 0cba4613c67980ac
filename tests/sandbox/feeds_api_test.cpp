/*
 * Exercises the indicator feed API over HTTP: paging, field selection, filters, error bodies and
 * the feed catalogue. Walk pages through the results as a client would, rewriting the last update
 * time as the next cursor with CursorText, optionally in another time zone. Tests that check
 * completeness compare the walk with the number of indicators generated, or with a count made from
 * an unfiltered walk. Each server test starts its own sandbox, while the last test calls the query
 * parser directly.
 */
#include <functional>
#include <set>
#include <string>

#include "sandbox/feeds_api.h"
#include "sandbox_fixture.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox::testing {
namespace {

// The cursor as a client in a zone `offset_minutes` east of UTC writes it: local time with a
// signed offset, '+' percent-encoded.
std::string CursorText(std::int64_t micros, int offset_minutes) {
  // Shifts the time to local wall clock first, then names the offset. Micros 0 at 180 minutes
  // becomes 03:00 on 1970-01-01 with "%2B03:00"; at -300 it becomes 19:00 the day before with
  // "-05:00". The 64-bit factor is needed because 180 minutes are already 10,800,000,000
  // microseconds.
  std::string text;
  rfc3339::Append(text, micros + std::int64_t{offset_minutes} * 60'000'000, 0,
                  rfc3339::Fraction::Micros);
  text.pop_back();  // 'Z'
  if (offset_minutes == 0) return text + "Z";
  // The sign is printed separately, so the division needs the magnitude: -90 would otherwise split
  // into -1 and -30.
  const int minutes = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  return text +
         fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? "-" : "%2B", minutes / 60, minutes % 60);
}

class FeedsApiTest : public SandboxTest {
 protected:
  // Walks every page after the cursor as the agent does and returns the objects in order.
  // A page holds at most `limit` objects unless they all share one update time.
  json::List Walk(const std::string& query, int offset_minutes = 0, std::size_t limit = 1000) {
    json::List all;
    std::int64_t cursor = 0;
    // Bounds the walk in case the cursor stops advancing. Even one indicator per page, 1500 in
    // all, stays far below this.
    for (int guard = 0; guard < 20'000; ++guard) {
      const json::Value page =
          GetJson("/api/v2/feeds?" + query + "&updated_at=" + CursorText(cursor, offset_minutes));
      const json::List& items = Items(page);
      if (items.empty()) return all;
      // The cursor is exclusive and cannot resume inside a run of equal times, so such a run has
      // to arrive whole. With a limit of 1 and three indicators sharing a time, the page holds all
      // three. In a sorted page, equal first and last times imply that all are equal.
      if (items.size() > limit) {
        EXPECT_EQ(Text(items.front(), "updated_at"), Text(items.back(), "updated_at"))
            << "a page over its limit must be one run of equal times";
      }
      all.insert(all.end(), items.begin(), items.end());
      cursor = *rfc3339::ParseMicros(Text(all.back(), "updated_at"));
    }
    ADD_FAILURE() << "the walk did not end";
    return all;
  }
};

TEST_F(FeedsApiTest, WalkingAfterTheCursorSeesEveryIndicatorOnceInBothDirections) {
  StartSandbox(WithData(1500));
  struct Case {
    const char* direction;
    int limit;
    int offset_minutes;
  };
  // Mixes page sizes with zones east and west of UTC; the same instant must select the same
  // objects however its offset is written.
  const Case cases[] = {{"ASC", 1000, 0},  {"ASC", 7, 180},  {"ASC", 1, -300},
                        {"DESC", 1000, 0}, {"DESC", 7, 180}, {"DESC", 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} limit {} offset {}", c.direction, c.limit, c.offset_minutes));
    // Walk needs updated_at for its cursor and the test needs id to spot repeats. Empty type and
    // action lists mean no filter.
    const json::List all = Walk(fmt::format("fields=id,updated_at&indicator_types=&actions="
                                            "&direction_sort={}&limit={}",
                                            c.direction, c.limit),
                                c.offset_minutes, static_cast<std::size_t>(c.limit));
    std::set<std::string> ids;
    for (const json::Value& object : all) ids.insert(Text(object, "id"));
    EXPECT_EQ(all.size(), 1500u);
    EXPECT_EQ(ids.size(), 1500u);
    // Compares the times as text, which matches time order as long as they share one fixed-width
    // format and zone. The loop runs over the joined list, so order across page borders is checked
    // too.
    for (std::size_t i = 1; i < all.size(); ++i) {
      const std::string before = Text(all[i - 1], "updated_at");
      const std::string after = Text(all[i], "updated_at");
      ASSERT_TRUE(std::string(c.direction) == "ASC" ? before <= after : before >= after)
          << before << " then " << after;
    }
  }
}

TEST_F(FeedsApiTest, TheCursorIsAStrictLowerBound) {
  StartSandbox(WithData(200));
  const json::Value first = GetJson("/api/v2/feeds?fields=id,updated_at&limit=50");
  ASSERT_FALSE(Items(first).empty());
  // Sent back exactly as the server wrote it, without going through CursorText. The comparison
  // below is strict, so an object with this very time on the second page would fail.
  const std::string cursor = Text(Items(first).back(), "updated_at");
  const json::Value next =
      GetJson("/api/v2/feeds?fields=id,updated_at&limit=50&updated_at=" + cursor);
  ASSERT_FALSE(Items(next).empty());
  for (const json::Value& object : Items(next)) EXPECT_GT(Text(object, "updated_at"), cursor);
}

TEST_F(FeedsApiTest, ProjectsTheRequestedFields) {
  StartSandbox(WithData(30));
  struct Case {
    std::string fields;
    std::set<std::string> keys;
  };
  const Case cases[] = {
      {"zone,id,updated_at", {"id", "updated_at", "action", "zone"}},
      {"id,updated_at", {"id", "updated_at", "action"}},
      {"value", {"id", "updated_at", "action", "value"}},  // id and updated_at always come
      {"type,value,feeds,related_objects,file,network,id,updated_at",
       {"id", "updated_at", "action", "type", "value", "feeds", "related_objects", "file",
        "network"}},
  };
  // Whole key sets are compared, so a surplus key fails just as a missing one does. "action" is
  // expected even though no case requests it.
  for (const Case& c : cases) {
    const json::Value page = GetJson("/api/v2/feeds?limit=10&fields=" + c.fields);
    ASSERT_FALSE(Items(page).empty());
    for (const json::Value& object : Items(page)) {
      std::set<std::string> keys;
      for (const auto& entry : *object.AsMap()) keys.insert(entry.key);
      EXPECT_EQ(keys, c.keys) << c.fields;
    }
  }
  // An empty field list selects everything: 18 fields plus the action make 19.
  const json::Value everything = GetJson("/api/v2/feeds?limit=1&fields=");
  ASSERT_EQ(Items(everything).size(), 1u);
  EXPECT_EQ(Items(everything)[0].AsMap()->size(), 19u) << "every field and the action";
}

TEST_F(FeedsApiTest, FiltersByTypeAndAction) {
  StartSandbox(WithData(1200));
  // The unfiltered walk is the reference from which the expected counts are worked out. Asking for
  // type alone is enough, as updated_at and action come with every object.
  const json::List all = Walk("fields=type&limit=1000");
  ASSERT_EQ(all.size(), 1200u);
  struct Case {
    std::string query;
    std::set<std::string> types;    // empty: any
    std::set<std::string> actions;  // empty: any
  };
  const Case cases[] = {
      {"indicator_types=IPV4,SHA256&actions=", {"IPV4", "SHA256"}, {}},
      {"indicator_types=domain&actions=", {"DOMAIN"}, {}},  // letter case does not count
      {"indicator_types=&actions=CREATE,DELETE", {}, {"CREATE", "DELETE"}},
      {"indicator_types=URL&actions=UPDATE", {"URL"}, {"UPDATE"}},
  };
  for (const Case& c : cases) {
    std::size_t expected = 0;
    for (const json::Value& object : all) {
      // An empty set lets everything through; otherwise both conditions must hold, so the last
      // case counts only objects that are URL and UPDATE at once.
      if ((c.types.empty() || c.types.contains(Text(object, "type"))) &&
          (c.actions.empty() || c.actions.contains(Text(object, "action")))) {
        ++expected;
      }
    }
    // With nothing expected, an empty answer would pass without testing the filter.
    ASSERT_GT(expected, 0u) << c.query;
    const json::List filtered = Walk("fields=type&limit=100&" + c.query, 0, 100);
    EXPECT_EQ(filtered.size(), expected) << c.query;
    for (const json::Value& object : filtered) {
      if (!c.types.empty()) {
        EXPECT_TRUE(c.types.contains(Text(object, "type"))) << c.query;
      }
      if (!c.actions.empty()) {
        EXPECT_TRUE(c.actions.contains(Text(object, "action"))) << c.query;
      }
    }
  }
}

TEST_F(FeedsApiTest, RejectsInvalidQueriesWithThePlatformsErrorBody) {
  StartSandbox(WithData(10));
  // The limit of 1001 is one above the largest accepted value. Field names are case-sensitive,
  // unlike indicator types, one unknown name spoils a whole list, and a time without a zone is
  // refused.
  for (const std::string query :
       {"limit=0", "limit=1001", "limit=ten", "fields=ID", "fields=id,colour",
        "indicator_types=IPV5", "actions=CREATE,ERASE", "direction_sort=UP", "updated_at=yesterday",
        "updated_at=2024-01-01T00:00:00"}) {
    const json::Value body = GetJson("/api/v2/feeds?" + query, 400);
    EXPECT_EQ(Number(body, "status"), 400) << query;
    EXPECT_EQ(Text(body, "message"), "Bad Request") << query;
    EXPECT_FALSE(Text(body, "description").empty()) << query;
  }
}

TEST_F(FeedsApiTest, ServesTheFeedCatalogueAndIndicatorsNameItsFeeds) {
  StartSandbox(WithData(50));
  const json::Value tree = GetJson("/api/v2/feeds/tree");
  std::set<std::string> feed_ids;
  // Collects IDs at every depth, descending wherever a feed has its own "feeds" list. It is a
  // std::function because a lambda declared with auto could not name itself in its own
  // initializer.
  const std::function<void(const json::Value&)> collect = [&](const json::Value& node) {
    for (const json::Value& feed : Items(*node.Find("feeds"))) {
      EXPECT_FALSE(Text(feed, "name").empty());
      feed_ids.insert(Text(feed, "id"));
      if (feed.Find("feeds")) collect(feed);
    }
  };
  // Checked first because collect dereferences the list without testing for it.
  ASSERT_TRUE(tree.Find("feeds"));
  collect(tree);
  EXPECT_GE(feed_ids.size(), 5u);
  const json::Value page = GetJson("/api/v2/feeds?fields=feeds&limit=50");
  ASSERT_FALSE(Items(page).empty());
  for (const json::Value& object : Items(page)) {
    for (const json::Value& feed : Items(*object.Find("feeds"))) {
      EXPECT_TRUE(feed_ids.contains(Text(feed, "id"))) << json::Encode(feed);
    }
  }
}

TEST_F(FeedsApiTest, UnknownPathsAnswerNotFoundInTheSameShape) {
  StartSandbox(WithData(1));
  const json::Value body = GetJson("/api/v2/feeds/extra", 404);
  // Comparing the encoded text also fixes the key order and shows that, unlike the 400 answers,
  // there is no description.
  EXPECT_EQ(json::Encode(body), R"({"message":"Not Found","status":404})");
}

TEST(ParseFeedsQuery, ReadsACursorWhoseUnencodedPlusArrivedAsASpace) {
  // Query decoding turns a bare '+' into a space, so " 03:00" has to be read as "+03:00". Local
  // 03:00:01.5 is then 00:00:01.5 UTC, or 1,500,000 microseconds.
  const Result<FeedsQuery> query = ParseFeedsQuery({{"updated_at", "1970-01-01T03:00:01.5 03:00"}});
  ASSERT_TRUE(query) << query.error().message();
  EXPECT_EQ(query->bound, std::optional<std::int64_t>(1'500'000));
}

}  // namespace
}  // namespace agent::sandbox::testing
