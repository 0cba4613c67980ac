#include <set>

#include "sandbox_fixture.h"

namespace agent::sandbox::testing {
namespace {

class ControlTest : public SandboxTest {
 protected:
  void SetUp() override { StartSandbox(WithData(100, 20)); }

  // The page after the newest indicator a client has seen so far.
  json::Value PageAfter(const std::string& cursor) {
    return GetJson("/api/v2/feeds?fields=type,value,zone&limit=1000&updated_at=" + cursor);
  }
  std::string NewestCursor() {
    const json::Value summary = Control("GET", "/_control/summary");
    return Text(summary, "latest_indicator_update");
  }
};

TEST_F(ControlTest, AddedIndicatorsAppearAfterTheCursorOnTheNextRequest) {
  const std::string cursor = NewestCursor();
  EXPECT_EQ(Length(PageAfter(cursor)), 0u);
  const json::Value added =
      Control("POST", "/_control/indicators",
              R"({"count":3,"fields":{"type":"ipv4","value":"203.0.113.7","zone":"SUSPICIOUS"}})");
  ASSERT_EQ(Length(*added.Find("ids")), 3u);
  const json::Value page = PageAfter(cursor);
  ASSERT_EQ(Length(page), 3u);
  std::set<std::string> ids;
  for (const json::Value& object : Items(page)) {
    ids.insert(Text(object, "id"));
    EXPECT_EQ(Text(object, "action"), "CREATE");
    EXPECT_EQ(Text(object, "value"), "203.0.113.7");
    EXPECT_EQ(Text(object, "zone"), "SUSPICIOUS");
    EXPECT_GT(Text(object, "updated_at"), cursor);
  }
  for (const json::Value& id : Items(*added.Find("ids"))) EXPECT_TRUE(ids.contains(*id.AsString()));
  // The set type drives the type filter too.
  EXPECT_EQ(Length(GetJson("/api/v2/feeds?indicator_types=IPV4&limit=1000&updated_at=" + cursor)),
            3u);
  EXPECT_EQ(Length(GetJson("/api/v2/feeds?indicator_types=URL&limit=1000&updated_at=" + cursor)),
            0u);
}

TEST_F(ControlTest, ChangedAndDeletedIndicatorsMoveAfterTheCursorWithTheirAction) {
  const json::Value first = GetJson("/api/v2/feeds?limit=2&fields=value");
  ASSERT_GE(Length(first), 1u);
  const std::string id = Text(Items(first)[0], "id");
  const std::string cursor = NewestCursor();

  Control("PATCH", "/_control/indicators/" + id, R"({"fields":{"value":"changed.example"}})");
  json::Value page = PageAfter(cursor);
  ASSERT_EQ(Length(page), 1u);
  EXPECT_EQ(Text(Items(page)[0], "id"), id);
  EXPECT_EQ(Text(Items(page)[0], "action"), "UPDATE");
  EXPECT_EQ(Text(Items(page)[0], "value"), "changed.example");

  const std::string after_change = NewestCursor();
  Control("DELETE", "/_control/indicators/" + id);
  page = PageAfter(after_change);
  ASSERT_EQ(Length(page), 1u);
  EXPECT_EQ(Text(Items(page)[0], "action"), "DELETE");
  EXPECT_EQ(Text(Items(page)[0], "value"), "changed.example") << "a deletion keeps the fields";

  const json::Value object = Control("GET", "/_control/indicators/" + id);
  EXPECT_EQ(Text(object, "action"), "DELETE");
  EXPECT_EQ(object.AsMap()->size(), 19u);
  // The indicator left its old place: a walk from the start still sees 100 indicators.
  std::size_t total = 0;
  for (std::string c = "1970-01-01T00:00:00Z";;) {
    const json::Value p = GetJson("/api/v2/feeds?fields=id&limit=30&updated_at=" + c);
    if (Length(p) == 0) break;
    total += Length(p);
    c = Text(Items(p).back(), "updated_at");
  }
  EXPECT_EQ(total, 100u);
}

TEST_F(ControlTest, BulkChangesSelectByIdsOrByRange) {
  const std::string cursor = NewestCursor();
  const json::Value changed = Control("POST", "/_control/indicators/change",
                                      R"({"first":10,"count":5,"fields":{"zone":"CLEAN"}})");
  EXPECT_EQ(Number(changed, "changed"), 5);
  const json::Value page = PageAfter(cursor);
  ASSERT_EQ(Length(page), 5u);
  for (const json::Value& object : Items(page)) EXPECT_EQ(Text(object, "zone"), "CLEAN");

  const std::string later = Text(changed, "updated_at");
  const std::string ids = fmt::format(R"({{"ids":["{}"]}})", Text(Items(page)[0], "id"));
  Control("POST", "/_control/indicators/delete", ids);
  EXPECT_EQ(Length(PageAfter(later)), 1u);
}

TEST_F(ControlTest, RejectsBadChanges) {
  const char* unknown = "/_control/indicators/00000000-0000-4000-8000-000000000000";
  Control("GET", unknown, "", 404);
  Control("PATCH", unknown, R"({"fields":{"zone":"CLEAN"}})", 400);
  const struct {
    const char* path;
    const char* body;
  } cases[] = {
      {"/_control/indicators", R"({"fields":{"id":"x"}})"},
      {"/_control/indicators", R"({"fields":{"updated_at":"x"}})"},
      {"/_control/indicators", R"({"fields":{"colour":"red"}})"},
      {"/_control/indicators", R"({"fields":{"type":"IPV5"}})"},
      {"/_control/indicators", R"({"count":-1})"},
      {"/_control/indicators", R"({"updated_at":"soon"})"},
      {"/_control/indicators", "[1]"},
      {"/_control/indicators/change", R"({"first":99,"count":2})"},
      {"/_control/indicators/change", R"({"ids":["nope"]})"},
      {"/_control/domains/touch", R"({"first":20})"},
  };
  for (const auto& c : cases) Control("POST", c.path, c.body, 400);
  EXPECT_EQ(Number(Control("GET", "/_control/summary"), "indicators"), 100);
}

TEST_F(ControlTest, ReplacedCatalogueIsServedNext) {
  const std::string tree =
      R"({"feeds":[{"id":"a","name":"Only feed","feeds":[{"id":"b","parent_id":"a","name":"Child"}]}]})";
  Control("PUT", "/_control/tree", tree);
  EXPECT_EQ(json::Encode(GetJson("/api/v2/feeds/tree")), json::Encode(*json::Parse(tree)));
  for (const char* bad : {R"([])", R"({"feeds":{}})", R"({"feeds":[{"id":"a"}]})",
                          R"({"feeds":[{"id":"a","name":"n","feeds":[{"name":1,"id":"c"}]}]})"}) {
    Control("PUT", "/_control/tree", bad, 400);
  }
  EXPECT_EQ(json::Encode(GetJson("/api/v2/feeds/tree")), json::Encode(*json::Parse(tree)));
}

TEST_F(ControlTest, CountsTheConnectionsRequestsCameOn) {
  httplib::Client kept("127.0.0.1", sandbox_->port());
  kept.set_keep_alive(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(kept.Get("/api/v2/feeds/tree"));
  EXPECT_EQ(Number(Control("GET", "/_control/stats"), "connections"), 1) << "one kept connection";

  httplib::Client closing("127.0.0.1", sandbox_->port());  // a connection per request
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(closing.Get("/api/v2/feeds/tree"));
  EXPECT_EQ(Number(Control("GET", "/_control/stats"), "connections"), 4);

  Control("POST", "/_control/stats/reset");
  EXPECT_EQ(Number(Control("GET", "/_control/stats"), "connections"), 0);
}

TEST_F(ControlTest, CountsRequestsPerPathAndStatusAndKeepsTheirQueries) {
  GetJson("/api/v2/feeds?limit=5&fields=id,updated_at");
  GetJson("/api/v2/feeds?limit=0", 400);
  GetJson("/api/v2/feeds/tree");
  const json::Value stats = Control("GET", "/_control/stats");
  EXPECT_EQ(Number(*stats.Find("requests"), "/api/v2/feeds"), 2);
  EXPECT_EQ(Number(*stats.Find("requests"), "/api/v2/feeds/tree"), 1);
  EXPECT_EQ(Number(*stats.Find("statuses")->Find("/api/v2/feeds"), "400"), 1);
  EXPECT_EQ(stats.Find("requests")->AsMap()->size(), 2u) << "control requests are not counted";

  const json::Value recent = Control("GET", "/_control/requests");
  ASSERT_EQ(Length(recent), 3u);
  EXPECT_EQ(Text(*Items(recent)[0].Find("query"), "fields"), "id,updated_at");

  Control("POST", "/_control/stats/reset");
  EXPECT_EQ(Number(Control("GET", "/_control/stats"), "total"), 0);
}

}  // namespace
}  // namespace agent::sandbox::testing
