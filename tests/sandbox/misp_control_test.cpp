#include "misp_fixture.h"

namespace agent::sandbox::testing {
namespace {

class MispControlTest : public MispTest {};

TEST_F(MispControlTest, RecordsEveryExchangeInOrderWithItsBody) {
  AddEvent(kEventUuid);
  AddTag("feed=A");
  CallJson("POST", "/events/addTag/1/1");
  CallJson("PUT", "/attributes/delete/" + kOtherUuid, "", 404);
  CallJson("POST", "/sightings/add/" + kOtherUuid, R"({"type":"1"})", 404);

  const json::Value log = Exchanges();
  const json::List& list = Items(*log.Find("exchanges"));
  std::vector<std::string> seen;
  for (const json::Value& e : list) {
    seen.push_back(Text(e, "method") + " " + Text(e, "path") + " " +
                   std::to_string(static_cast<int>(Number(e, "status"))));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "POST /events/add 200",
                      "POST /tags/add 200",
                      "POST /events/addTag/1/1 200",
                      "PUT /attributes/delete/" + kOtherUuid + " 404",
                      "POST /sightings/add/" + kOtherUuid + " 404",
                  }));
  EXPECT_EQ(Text(list[1], "operation"), "tags/add");
  EXPECT_EQ(Text(list[1], "body"), R"({"id":"","name":"feed=A"})");
  EXPECT_EQ(Number(log, "total"), 5);
  EXPECT_EQ(Number(*log.Find("counts")->Find("attributes/delete"), "404"), 1);

  // Control requests are not exchanges; a reset forgets them all.
  Control("GET", "/_control/misp/events");
  EXPECT_EQ(Number(Exchanges(), "total"), 5);
  Control("DELETE", "/_control/misp/exchanges");
  EXPECT_EQ(Number(Exchanges(), "total"), 0);
  EXPECT_EQ(Number(Control("GET", "/_control/misp/summary"), "events"), 1);
}

TEST_F(MispControlTest, ShowsAndResetsTheState) {
  AddEvent(kEventUuid, "first");
  AddEvent(kOtherUuid, "second");
  CallJson("POST", "/attributes/add/2", R"({"type":"text","value":"v"})");
  CallJson("POST", "/events/addTag/2/" + AddTag("feed=A"));

  const json::Value events = Control("GET", "/_control/misp/events");
  ASSERT_EQ(Length(*events.Find("events")), 2u);
  const json::Value& second = Items(*events.Find("events"))[1];
  EXPECT_EQ(Text(second, "info"), "second");
  EXPECT_EQ(Length(*second.Find("Attribute")), 1u);
  EXPECT_EQ(Length(*second.Find("Tag")), 1u);
  EXPECT_EQ(Text(StoredEvent("2"), "uuid"), kOtherUuid);
  EXPECT_EQ(Length(*Control("GET", "/_control/misp/tags").Find("tags")), 1u);
  Control("GET", "/_control/misp/events/" + std::string("c0ffee00-1234-4abc-8def-0123456789ab"), "",
          404);

  Control("POST", "/_control/misp/reset");
  const json::Value summary = Control("GET", "/_control/misp/summary");
  EXPECT_EQ(Number(summary, "events"), 0);
  EXPECT_EQ(Number(summary, "tags"), 0);
  EXPECT_EQ(Number(Exchanges(), "total"), 0);
  EXPECT_EQ(AddEvent(kEventUuid), "1") << "identifiers start again from 1";

  Control("PUT", "/_control/misp/settings", R"({"lenient_ids":"yes"})", 400);
  EXPECT_EQ(*Control("GET", "/_control/misp/settings").Find("lenient_ids"), json::Value(false));
}

TEST(ExchangeLogTest, KeepsTheNewestAndCountsTheRest) {
  ExchangeLog log(2);
  httplib::Request req;
  req.method = "POST";
  for (const char* path : {"/a", "/b", "/c"}) {
    req.path = path;
    req.body = std::string("body") + path;
    log.Record("op", req, 200);
  }
  const json::Value out = log.ToJson();
  const json::List& kept = Items(*out.Find("exchanges"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(Text(kept[0], "path"), "/b");
  EXPECT_EQ(Text(kept[1], "body"), "body/c");
  EXPECT_EQ(Number(out, "total"), 3);
  EXPECT_EQ(Number(out, "dropped"), 1);
  EXPECT_EQ(Number(*out.Find("counts")->Find("op"), "200"), 3);
}

}  // namespace
}  // namespace agent::sandbox::testing
