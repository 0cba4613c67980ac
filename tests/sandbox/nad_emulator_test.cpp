// The NAD emulator over loopback HTTP: the reputation-list exchanges a client makes, NAD's
// refusals and error body, paging, the fault switches, and the state tests read back.

#include <chrono>
#include <thread>

#include "product_fixture.h"
#include "sandbox/reply.h"

namespace agent::sandbox::testing {
namespace {

// Drives the NAD emulator with a client's raw requests and checks its answers, then reads back
// what it holds through the /_control/nad endpoints. A test seeds lists, settings or fault rules
// with Control, sends requests with Send, and compares the answer, the stored values and sometimes
// the exchange log. Control calls take a separate path and are not logged as exchanges. The
// fixture starts a sandbox before every test, and within a test the list contents and used-up
// fault rules carry over from step to step, so the order of calls matters.
constexpr const char* kLists = "/api/v2/replists";
constexpr const char* kDevList =
    R"({"external_key":"dev-blocklist","name":"dev-blocklist","color":"1","type":"ip"})";

std::string Bulk(const std::string& key) {
  return std::string(kLists) + "/dynamic/" + key + "/_bulk";
}
std::string Delete(const std::string& key) {
  return std::string(kLists) + "/dynamic/" + key + "/_delete";
}

class NadTest : public ProductTest {
 protected:
  void SetUp() override { StartSandbox(WithData(10)); }

  /// The values the emulator holds in the list reached by `key`.
  std::vector<std::string> Values(const std::string& key) {
    // Texts turns an element that is not a string into "?", so a value of the wrong type fails the
    // comparison instead of being dropped.
    return Texts(*Control("GET", "/_control/nad/lists/" + key).Find("values"));
  }

  /// The names on one search page, and the page itself.
  std::vector<std::string> Names(const json::Value& page) {
    std::vector<std::string> names;
    for (const json::Value& list : Items(*page.Find("results")))
      names.push_back(Text(list, "name"));
    return names;
  }

  /// Expects NAD's error body: {"code": status, "message": reason phrase, "details": ...}.
  static void ExpectNadError(const Answer& answer, int status, const std::string& message,
                             const std::string& details_part = "") {
    EXPECT_EQ(answer.status, status) << answer.body;
    EXPECT_EQ(answer.content_type, "application/json");
    const json::Value body = answer.Json();
    EXPECT_EQ(Number(body, "code"), status) << answer.body;
    EXPECT_EQ(Text(body, "message"), message) << answer.body;
    // find returns 0 for an empty text, so leaving out details_part makes this check pass whatever
    // the details say.
    EXPECT_NE(Text(body, "details").find(details_part), std::string::npos) << answer.body;
  }
};

// The sequence a sink makes for its first batches, with the answers a real server gives,
// including a list key in another letter case (the same list) and an unknown key (404).
TEST_F(NadTest, ServesTheClientsExchangesAndKeepsEachListsValues) {
  struct Step {
    std::string method;
    std::string target;
    std::string body;
    int status;
  };
  // The steps depend on their order, and the checks below pick answers by index, so a step
  // inserted in the middle shifts those indices. The values develop as follows: .1, .2 and .3 are
  // added; the second batch adds .4, with .1 already there; the deletion takes out .2 and ignores
  // the unknown .9. That leaves .1, .3 and .4.
  const std::vector<Step> steps = {
      {"GET", std::string(kLists) + "?search=dev-blocklist", "", 200},
      {"POST", kLists, kDevList, 201},
      {"POST", kLists, kDevList, 409},
      {"POST", kLists,
       R"({"external_key":"Dev-Blocklist","name":"Dev-Blocklist","color":"1","type":"ip"})", 409},
      {"POST", Bulk("dev-blocklist"),
       R"([{"value":"10.0.0.1"},{"value":"10.0.0.2"},{"value":"10.0.0.3"}])", 204},
      {"POST", Bulk("DEV-BLOCKLIST"), R"([{"value":"10.0.0.4"},{"value":"10.0.0.1"}])", 204},
      {"POST", Delete("dev-blocklist"), R"(["10.0.0.2","10.0.0.9"])", 204},
      {"POST", Bulk("prod-blocklist"), R"([{"value":"10.0.0.5"}])", 404},
      {"POST", Delete("prod-blocklist"), R"(["10.0.0.5"])", 404},
      {"GET", std::string(kLists) + "?search=BLOCK", "", 200},
  };
  std::vector<Logged> expected;
  std::vector<Answer> answers;
  for (const Step& step : steps) {
    answers.push_back(Send(step.method, step.target, step.body));
    EXPECT_EQ(answers.back().status, step.status)
        << step.method << " " << step.target << ": " << answers.back().body;
    // The log holds the path without the query. When the target has no '?', find gives npos and
    // substr keeps all of it.
    expected.push_back(
        Logged{step.method, step.target.substr(0, step.target.find('?')), step.status, step.body});
  }

  EXPECT_EQ(Number(answers[0].Json(), "count"), 0);
  const json::Value created = answers[1].Json();
  EXPECT_EQ(Text(created, "external_key"), "dev-blocklist");
  EXPECT_EQ(Text(created, "color"), "1");
  EXPECT_EQ(Text(created, "type"), "ip");
  ExpectNadError(answers[2], 409, "Conflict", "dev-blocklist");
  // find is case-sensitive, so the details have to contain the key as this request spelled it, not
  // only as the list was created.
  ExpectNadError(answers[3], 409, "Conflict", "Dev-Blocklist");
  EXPECT_TRUE(answers[4].body.empty()) << "204 has no body";
  ExpectNadError(answers[7], 404, "Not Found", "prod-blocklist");
  ExpectNadError(answers[8], 404, "Not Found", "prod-blocklist");
  const json::Value found = answers[9].Json();
  EXPECT_EQ(Number(found, "count"), 1) << "the search ignores letter case";
  EXPECT_EQ(Names(found), std::vector<std::string>{"dev-blocklist"});
  EXPECT_EQ(Number(Items(*found.Find("results"))[0], "items_count"), 3);
  EXPECT_TRUE(found.Find("next")->IsNull());
  EXPECT_TRUE(found.Find("previous")->IsNull());

  EXPECT_EQ(Values("dev-blocklist"),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.4"}));
  // The refused steps must be in the log as well, in order and with their bodies; the control
  // request made by Values must not be.
  EXPECT_EQ(Exchanges("nad"), expected);
}

TEST_F(NadTest, RefusesMalformedRequestsWithItsErrorBodyAndChangesNothing) {
  Control("POST", "/_control/nad/lists",
          R"({"external_key":"k","name":"k","color":"2","type":"dn","values":["a.example"]})");
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string details;
  };
  // The last column, unless empty, is a part of the details that points at what was wrong. Items
  // are counted from zero: in the batch with b.example and 5, the bad one is item 1. The color has
  // to be a string, so the number 1 is refused, and so is "8". Additions take objects with a value
  // while deletions take plain strings, and each refuses the other's form.
  const std::vector<Case> cases = {
      {"POST", kLists, "{}", 400, "name"},
      {"POST", kLists, R"({"name":"a b","color":"1","type":"ip"})", 400, "name"},
      {"POST", kLists, R"({"name":"n","color":"1","type":"ipv4"})", 400, "type"},
      {"POST", kLists, R"({"name":"n","color":1,"type":"ip"})", 400, "color"},
      {"POST", kLists, R"({"name":"n","color":"8","type":"ip"})", 400, "color"},
      {"POST", kLists, R"({"name":"n","color":"1","type":"ip","external_key":".."})", 400,
       "external_key"},
      {"POST", kLists, "[]", 400, "object"},
      {"POST", kLists, "not json", 400, "JSON parse error"},
      {"POST", Bulk("k"), R"(["b.example"])", 400, "value"},
      {"POST", Bulk("k"), R"([{"value":"b.example"},{"value":5}])", 400, "item 1"},
      {"POST", Bulk("k"), R"({"value":"b.example"})", 400, "list"},
      {"POST", Delete("k"), R"([{"value":"a.example"}])", 400, "item 0"},
      {"POST", Delete("k"), R"([""])", 400, "item 0"},
      {"GET", std::string(kLists) + "?limit=0", "", 400, "limit"},
      {"GET", std::string(kLists) + "?offset=-1", "", 400, "offset"},
      {"GET", Bulk("k"), "", 405, "GET"},
      {"DELETE", kLists, "", 405, "DELETE"},
      {"GET", std::string(kLists) + "/static/k", "", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    const Answer answer = Send(c.method, c.target, c.body);
    ExpectNadError(answer, c.status, std::string(ReasonPhrase(c.status)), c.details);
  }
  // The batch whose second item is wrong must not leave its valid first item, b.example, behind,
  // and a.example must survive the refused deletions.
  EXPECT_EQ(Values("k"), std::vector<std::string>{"a.example"});
  EXPECT_EQ(Length(*Control("GET", "/_control/nad/lists").Find("lists")), 1u);
}

TEST_F(NadTest, SearchMatchesNamesAndDescriptionsInAnyLetterCaseAndPages) {
  // The control endpoint also takes an array of lists. Four of the five match "blocklist": three
  // by name, in either letter case, and allowlist by its description alone. Only "other" does not.
  Control("POST", "/_control/nad/lists", R"([
    {"name":"dev-blocklist","external_key":"dev","color":"1","type":"ip"},
    {"name":"other","color":"0","type":"ip"},
    {"name":"Blocklist-Archive","color":"2","type":"dn"},
    {"name":"allowlist","color":"6","type":"ip","description":"not a BLOCKLIST"},
    {"name":"prod-blocklist","external_key":"prod","color":"1","type":"md5"}])");

  json::Value page = GetJson(std::string(kLists) + "?search=blocklist&limit=2");
  EXPECT_EQ(Number(page, "count"), 4);
  EXPECT_EQ(Names(page), (std::vector<std::string>{"dev-blocklist", "Blocklist-Archive"}));
  EXPECT_TRUE(page.Find("previous")->IsNull());
  const std::string next = Text(page, "next");
  const std::string origin = "http://127.0.0.1:" + std::to_string(sandbox_->port());
  // The link is absolute and keeps the search, with the offset moved on by the limit: 0 + 2.
  EXPECT_EQ(next, origin + kLists + "?limit=2&offset=2&search=blocklist");

  page = GetJson(next.substr(origin.size()));
  EXPECT_EQ(Names(page), (std::vector<std::string>{"allowlist", "prod-blocklist"}));
  EXPECT_TRUE(page.Find("next")->IsNull());
  // The previous page starts at 2 - 2 = 0, and the link then leaves out the offset.
  EXPECT_EQ(Text(page, "previous"), origin + kLists + "?limit=2&search=blocklist");

  // Without a limit the page size applies.
  Control("PUT", "/_control/nad/settings", R"({"page_size":3})");
  EXPECT_EQ(Length(*GetJson(kLists).Find("results")), 3u);
  EXPECT_EQ(Number(GetJson(kLists), "count"), 5);
  // A search text with a space travels encoded, and so does the link to the next page.
  page = GetJson(std::string(kLists) + "?search=not%20a&limit=1");
  // Only the description "not a BLOCKLIST" contains "not a", so this match shows that the %20 was
  // decoded.
  EXPECT_EQ(Names(page), std::vector<std::string>{"allowlist"});
}

// A client that reads only the first page does not see the list and tries to create it; the
// creation is answered 409, which is how the real server shows that the list exists.
TEST_F(NadTest, SecondPageSwitchPutsTheWantedListOnThePageAfterTheFirst) {
  // Both names contain the search text, but just one equals it, and that is the one the switch
  // moves.
  Control("POST", "/_control/nad/lists",
          std::string("[") + kDevList +
              R"(,{"name":"dev-blocklist-old","external_key":"old","color":"3","type":"ip"}])");
  Control("PUT", "/_control/nad/settings", R"({"second_page":true})");

  const json::Value first = GetJson(std::string(kLists) + "?search=dev-blocklist");
  const std::vector<std::string> names = Names(first);
  // One page at the default size of 100: dev-blocklist-old and 99 decoys. With the wanted list
  // that makes the 101 counted below.
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "dev-blocklist"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "dev-blocklist-old"), 1);
  EXPECT_EQ(Number(first, "count"), 101);

  const json::Value second = GetJson(std::string(kLists) + "?search=dev-blocklist&offset=100");
  EXPECT_EQ(Names(second), std::vector<std::string>{"dev-blocklist"});
  EXPECT_EQ(Send("POST", kLists, kDevList).status, 409);
  EXPECT_EQ(Length(*Control("GET", "/_control/nad/lists").Find("lists")), 2u)
      << "decoys exist only in search answers";

  Control("PUT", "/_control/nad/settings", R"({"second_page":false})");
  EXPECT_EQ(Names(GetJson(std::string(kLists) + "?search=dev-blocklist")),
            (std::vector<std::string>{"dev-blocklist", "dev-blocklist-old"}));
}

// Each switch answers once in NAD's terms, changes no state, and the next request is served.
TEST_F(NadTest, ScriptedFaultsAnswerInsteadOfTheServer) {
  Control("POST", "/_control/nad/lists", kDevList);
  struct Case {
    std::string rule;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string content_type;
    std::string body_part;  // expected in the answer's body; empty: no body at all
  };
  const std::string add = R"([{"value":"10.0.0.7"}])";
  const std::string search = std::string(kLists) + "?search=dev";
  // Each rule has a count of 1 and names the operation its request performs. A text alone becomes
  // the details of NAD's error body; with "raw" it is sent as the body itself, as JSON unless the
  // rule gives a content type; with "none" there is neither body nor content type. The creation
  // uses a key that does not exist, so its 409 can come from the rule alone.
  const std::vector<Case> cases = {
      {R"({"count":1,"operation":"bulk","status":500})", "POST", Bulk("dev-blocklist"), add, 500,
       "application/json",
       R"("code":500,"details":"injected fault","message":"Internal Server Error")"},
      {R"({"count":1,"operation":"bulk","status":503,"body":"none"})", "POST",
       Bulk("dev-blocklist"), add, 503, "", ""},
      {R"({"count":1,"operation":"delete","status":500,"text":"database is locked"})", "POST",
       Delete("dev-blocklist"), R"(["10.0.0.7"])", 500, "application/json",
       R"("details":"database is locked")"},
      {R"({"count":1,"operation":"search","status":502,"body":"html"})", "GET", search, "", 502,
       "text/html", "<h1>502 Bad Gateway</h1>"},
      {R"({"count":1,"operation":"create","status":409})", "POST", kLists,
       R"({"name":"fresh","external_key":"fresh","color":"1","type":"ip"})", 409,
       "application/json", R"("code":409)"},
      {R"({"count":1,"operation":"search","status":204,"body":"none"})", "GET", search, "", 204, "",
       ""},
      {R"({"count":1,"operation":"search","status":302,"location":"/api/v2/moved"})", "GET", search,
       "", 302, "", ""},
      {R"({"count":1,"operation":"search","status":200,"body":"raw","text":"{\"count\":1,\"results\":[{\"name\":7}]}"})",
       "GET", search, "", 200, "application/json", R"("name":7)"},
      {R"({"count":1,"operation":"search","status":200,"body":"raw","text":"<html>maintenance</html>","content_type":"text/html"})",
       "GET", search, "", 200, "text/html", "maintenance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Control("POST", "/_control/nad/faults", c.rule);
    const Answer answer = Send(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.content_type, c.content_type);
    if (c.body_part.empty()) {
      EXPECT_TRUE(answer.body.empty()) << answer.body;
    } else {
      EXPECT_NE(answer.body.find(c.body_part), std::string::npos) << answer.body;
    }
    if (c.status == 302) {
      EXPECT_EQ(answer.location, "/api/v2/moved");
    }
    EXPECT_TRUE(Values("dev-blocklist").empty());
    EXPECT_EQ(Length(*Control("GET", "/_control/nad/lists").Find("lists")), 1u);
    EXPECT_EQ(Send("GET", search).status, 200) << "a spent rule no longer answers";
  }
  EXPECT_EQ(Number(Control("GET", "/_control/nad/faults"), "injected"), 9);
}

TEST_F(NadTest, DeleteCanFailAfterTheBulkAdditionSucceeded) {
  Control("POST", "/_control/nad/lists", kDevList);
  // The rule is limited to deletions, so the bulk request that comes first neither fails nor uses
  // it up.
  Control("POST", "/_control/nad/faults", R"({"operation":"delete","status":500,"count":1})");
  EXPECT_EQ(Send("POST", Bulk("dev-blocklist"), R"([{"value":"a.example"},{"value":"b.example"}])")
                .status,
            204);
  EXPECT_EQ(Send("POST", Delete("dev-blocklist"), R"(["a.example"])").status, 500);
  EXPECT_EQ(Values("dev-blocklist"), (std::vector<std::string>{"a.example", "b.example"}))
      << "the additions stay when the removal fails";
  EXPECT_EQ(Send("POST", Delete("dev-blocklist"), R"(["a.example"])").status, 204);
  EXPECT_EQ(Values("dev-blocklist"), std::vector<std::string>{"b.example"});
}

TEST_F(NadTest, LatencyDelaysTheChosenOperationThenAnswersAsUsual) {
  Control("POST", "/_control/nad/lists", kDevList);
  // A rule with a latency and no status holds the request back and then lets it be handled
  // normally: 204, with the value stored.
  Control("POST", "/_control/nad/faults", R"({"operation":"bulk","latency_ms":300,"count":1})");
  // The clock starts after the control calls so that only the delayed request is timed.
  // steady_clock does not jump with the system time, and only a lower bound is checked, so a slow
  // machine cannot fail the test.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send("POST", Bulk("dev-blocklist"), R"([{"value":"a.example"}])").status, 204);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(Values("dev-blocklist"), std::vector<std::string>{"a.example"});
}

TEST_F(NadTest, ResetForgetsListsSettingsFaultsAndExchanges) {
  Control("POST", "/_control/nad/lists", kDevList);
  Control("PUT", "/_control/nad/settings", R"({"page_size":7,"second_page":true})");
  Control("POST", "/_control/nad/faults", R"({"operation":"search","status":500})");
  // Puts an entry in the log; otherwise its being empty after the reset would prove nothing.
  Send("GET", kLists);
  Control("POST", "/_control/nad/reset");
  EXPECT_EQ(Length(*Control("GET", "/_control/nad/lists").Find("lists")), 0u);
  const json::Value settings = Control("GET", "/_control/nad/settings");
  EXPECT_EQ(Number(settings, "page_size"), 100);
  EXPECT_EQ(*settings.Find("second_page"), json::Value(false));
  // This has to come before the next request, which would be logged again.
  EXPECT_TRUE(Exchanges("nad").empty());
  EXPECT_EQ(Send("GET", kLists).status, 200);
}

// Sink threads add to one list at once; every value lands once and every exchange is logged.
TEST_F(NadTest, ConcurrentBulkAdditionsAllLand) {
  Control("POST", "/_control/nad/lists", kDevList);
  constexpr int kThreads = 4;
  constexpr int kRequests = 25;
  constexpr int kValues = 20;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread runs. Capturing this works because
    // the threads are joined before the test ends.
    threads.emplace_back([this, t] {
      // One client per thread, so the requests overlap instead of sharing a connection.
      httplib::Client client("127.0.0.1", sandbox_->port());
      for (int r = 0; r < kRequests; ++r) {
        std::string body = "[";
        for (int v = 0; v < kValues; ++v) {
          body += fmt::format("{}{{\"value\":\"10.{}.{}.{}\"}}", v ? "," : "", t, r, v);
        }
        body += "]";
        const auto res = client.Post(Bulk("dev-blocklist"), body, "application/json");
        EXPECT_TRUE(res && res->status == 204);
      }
    });
  }
  // Destroying a jthread joins it, so all the requests have finished before the counts are read.
  threads.clear();
  EXPECT_EQ(Values("dev-blocklist").size(), std::size_t{kThreads * kRequests * kValues});
  EXPECT_EQ(Number(Control("GET", "/_control/nad/exchanges"), "total"), kThreads * kRequests);
}

}  // namespace
}  // namespace agent::sandbox::testing
