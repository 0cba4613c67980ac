#include <chrono>

#include "misp_fixture.h"

namespace agent::sandbox::testing {
namespace {

// The hostile answers a MISP client meets, switched on through "/_control/faults" with a path
// prefix that aims them at one exchange.
class MispFaultsTest : public MispTest {
 protected:
  void AddRule(const std::string& rule) { Control("POST", "/_control/faults", rule); }
  double Tags() { return Number(Control("GET", "/_control/misp/summary"), "tags"); }
};

TEST_F(MispFaultsTest, AnswersThatReplaceMisps) {
  struct Case {
    const char* name;
    std::string rule;
    int status;
    std::string content_type;  // empty: no body at all
    std::string location;
  };
  const Case cases[] = {
      {"5xx with MISP's error body", R"({"kind":"status","status":500,"count":1})", 500,
       "application/json", ""},
      {"5xx without a body", R"({"kind":"reply","status":503,"count":1})", 503, "", ""},
      {"a redirect", R"({"kind":"redirect","count":1,"location":"https://misp.example/login"})",
       302, "", "https://misp.example/login"},
      {"204 No Content", R"({"kind":"no_content","count":1})", 204, "", ""},
      {"an HTML page", R"({"kind":"html","status":502,"count":1})", 502, "text/html; charset=UTF-8",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddRule(c.rule);
    const double before = Tags();
    const httplib::Result res = Call("POST", "/tags/add", R"({"name":"never"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type);
    EXPECT_EQ(res->body.empty(), c.content_type.empty()) << res->body;
    EXPECT_EQ(res->get_header_value("Location"), c.location);
    EXPECT_EQ(Tags(), before) << "the request never reached MISP";
  }
  const json::Value error = json::Parse(R"({"name":"An Internal Error Has Occurred.",)"
                                        R"("message":"An Internal Error Has Occurred.",)"
                                        R"("url":"/tags/add"})")
                                .value();
  AddRule(R"({"kind":"status","status":500,"count":1})");
  EXPECT_EQ(CallJson("POST", "/tags/add", R"({"name":"x"})", 500), error);
}

TEST_F(MispFaultsTest, FailsOnlyTheNthCall) {
  AddRule(R"({"kind":"status","status":502,"after":2,"count":1,"path":"/tags/add"})");
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    const httplib::Result res =
        Call("POST", "/tags/add", R"({"name":"t)" + std::to_string(i) + R"("})");
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 502, 200, 200}));
  EXPECT_EQ(Tags(), 4);
}

TEST_F(MispFaultsTest, SpoiledSuccessBodies) {
  const std::string event_id = AddEvent(kEventUuid);
  // A success without its wrapper key: the tag is created, the answer lacks "Tag".
  AddRule(R"({"kind":"unwrap","count":1,"path":"/tags/add"})");
  const json::Value bare = CallJson("POST", "/tags/add", R"({"name":"feed=A"})");
  EXPECT_EQ(bare.Find("Tag"), nullptr);
  EXPECT_EQ(Text(bare, "name"), "feed=A");
  EXPECT_EQ(Tags(), 1);

  AddRule(R"({"kind":"unwrap","count":1,"path":"/events/edit"})");
  const json::Value event = CallJson("PUT", "/events/edit/" + kEventUuid, R"({"info":"x"})");
  EXPECT_EQ(event.Find("Event"), nullptr);
  EXPECT_EQ(Text(event, "uuid"), kEventUuid);

  // Bodies that are not JSON, behind a 200.
  for (const char* kind : {"invalid", "truncate"}) {
    SCOPED_TRACE(kind);
    AddRule(std::string(R"({"count":1,"path":"/events/view","kind":")") + kind + R"("})");
    const httplib::Result res = Call("GET", "/events/view/" + event_id);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(json::Parse(res->body));
  }
}

// removeTag saying 200 with an empty "success", as MISP does when it could not detach: the
// tag stays attached.
TEST_F(MispFaultsTest, DetachingAnswersAnEmptySuccess) {
  const std::string event_id = AddEvent(kEventUuid);
  const std::string tag = AddTag("feed=A");
  CallJson("POST", "/events/addTag/" + event_id + "/" + tag);
  AddRule(R"({"kind":"reply","status":200,"count":1,"path":"/events/removeTag",)"
          R"("body":"{\"saved\":false,\"errors\":\"Tag could not be removed.\"}"})");
  const json::Value answer = CallJson("POST", "/events/removeTag/" + event_id + "/" + tag);
  EXPECT_EQ(Text(answer, "success"), "");
  EXPECT_EQ(Text(answer, "errors"), "Tag could not be removed.");
  EXPECT_EQ(Length(*StoredEvent(kEventUuid).Find("Tag")), 1u);
  EXPECT_EQ(Text(CallJson("POST", "/events/removeTag/" + event_id + "/" + tag), "success"),
            "Tag removed.");
}

TEST_F(MispFaultsTest, SlowAnswersAndExchangesRecordTheStatusSent) {
  AddRule(R"({"kind":"latency","latency_ms":200,"count":1,"path":"/tags"})");
  const auto start = std::chrono::steady_clock::now();
  AddTag("slow");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  AddRule(R"({"kind":"status","status":503,"count":1})");
  CallJson("POST", "/tags/add", R"({"name":"lost"})", 503);
  const json::Value exchanges = Exchanges();
  const json::List& list = Items(*exchanges.Find("exchanges"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Number(list[0], "status"), 200);
  EXPECT_EQ(Number(list[1], "status"), 503);
  EXPECT_EQ(Text(list[1], "body"), R"({"name":"lost"})");
}

TEST(FaultRuleTest, ChecksTheNewKindsFields) {
  struct Case {
    const char* rule;
    bool valid;
  };
  const Case cases[] = {
      {R"({"kind":"redirect","status":200})", false},
      {R"({"kind":"redirect","status":307})", true},
      {R"({"kind":"reply","status":99})", false},
      {R"({"kind":"reply","body":7})", false},
      {R"({"kind":"html","status":404})", true},
      {R"({"kind":"status","after":-1})", false},
      {R"({"kind":"unwrap","after":3,"count":1})", true},
  };
  for (const Case& c : cases) {
    const Result<FaultRule> rule = ParseFaultRule(*json::Parse(c.rule));
    EXPECT_EQ(static_cast<bool>(rule), c.valid) << c.rule;
    if (rule) {
      EXPECT_EQ(ParseFaultRule(ToJson(*rule)).value().skip, rule->skip) << "round trip " << c.rule;
    }
  }
  const FaultRule reply = ParseFaultRule(*json::Parse(R"({"kind":"reply","body":"{}"})")).value();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
}

}  // namespace
}  // namespace agent::sandbox::testing
