// What the emulated products share: scripted faults in a product's own terms, the log of
// exchanges, and the gateway in front of them.

#include <chrono>
#include <future>

#include "product_fixture.h"
#include "sandbox/exchange_log.h"
#include "sandbox/scripted_faults.h"
#include "support/process.h"

namespace agent::sandbox::testing {
namespace {

// Checks the scripted faults and the exchange log that the products share, first on the objects
// directly and then over HTTP on a running sandbox. The fault rules give a request a plan, made of
// a delay and perhaps an answer, and the log records the exchange with its operation and status.
// In the HTTP tests the gateway can refuse a request or answer it with its own fault, and the
// product's log shows that too. Rules are used up by requests, so the order of calls in a test
// decides its results.
TEST(ScriptedFaultsTest, OnlyTheNamedOperationIsHitLatenciesAddAndTheFirstStatusWins) {
  ScriptedFaults faults({"search", "bulk"});
  faults.Add(ScriptedFault{.operation = "bulk", .latency = std::chrono::milliseconds(5)});
  faults.Add(ScriptedFault{.operation = "bulk", .status = 502, .remaining = 1});
  faults.Add(ScriptedFault{.status = 500, .remaining = 2});
  faults.Add(ScriptedFault{.latency = std::chrono::milliseconds(7)});

  const ScriptedPlan first = faults.Next("bulk");
  // 5 + 7 ms: the latencies of all matching rules add up. The 502 and the 500 rule both match as
  // well, and the one added first answers; the 500 rule is not charged for it, which is why it
  // still has answers for the next two requests.
  EXPECT_EQ(first.delay, std::chrono::milliseconds(12));
  ASSERT_TRUE(first.answer);
  EXPECT_EQ(first.answer->status, 502);
  const ScriptedPlan second = faults.Next("search");
  EXPECT_EQ(second.delay, std::chrono::milliseconds(7));
  ASSERT_TRUE(second.answer);
  EXPECT_EQ(second.answer->status, 500);
  const ScriptedPlan third = faults.Next("bulk");
  EXPECT_EQ(third.answer->status, 500) << "the 502 was spent by the first request";
  EXPECT_FALSE(faults.Next("bulk").answer) << "both counted rules are spent";
  EXPECT_EQ(faults.Rules().size(), 2u);
}

TEST(ExchangeLogTest, KeepsTheMostRecentInOrderAndCountsThemAll) {
  ExchangeLog log(10);
  httplib::Request req;
  req.method = "POST";
  req.path = "/api/x";
  req.target = "/api/x?search=a%20b&limit=2";
  // Of the 15 records, i = 0, 3, 6, 9 and 12 are searches. The 500 falls on i = 14, a bulk, so
  // bulk has nine 204s and one 500. The counts include the five records that the limit of 10
  // pushes out.
  for (int i = 0; i < 15; ++i) {
    req.body = std::to_string(i);
    log.Record(i % 3 == 0 ? "search" : "bulk", req, i < 14 ? 204 : 500);
  }
  json::Value snapshot = log.ToJson();
  EXPECT_EQ(Number(snapshot, "total"), 15);
  EXPECT_EQ(Number(snapshot, "dropped"), 5);
  EXPECT_EQ(json::Encode(*snapshot.Find("counts")),
            R"({"bulk":{"204":9,"500":1},"search":{"204":5}})");
  const json::List& kept = Items(*snapshot.Find("exchanges"));
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(Text(kept.front(), "body"), "5") << "the oldest are forgotten first";
  // Numbers start at 1, so the record with i = 5 is number 6.
  EXPECT_EQ(Number(kept.front(), "seq"), 6);
  EXPECT_EQ(Text(kept.back(), "operation"), "bulk");
  EXPECT_EQ(Text(kept.back(), "query"), "search=a%20b&limit=2") << "the query as sent";
  EXPECT_EQ(Text(*kept.back().Find("params"), "search"), "a b");

  // Only records numbered above 13 are returned: 14 and 15.
  snapshot = log.ToJson(13);
  EXPECT_EQ(Length(*snapshot.Find("exchanges")), 2u);
  log.Reset();
  log.Record("search", req, 200);
  snapshot = log.ToJson();
  EXPECT_EQ(Number(snapshot, "total"), 1);
  ASSERT_EQ(Length(*snapshot.Find("exchanges")), 1u);
  EXPECT_EQ(Number(Items(*snapshot.Find("exchanges"))[0], "seq"), 16)
      << "sequence numbers go on, so an old 'after' still works";
}

class ProductFrontTest : public ProductTest {};

TEST_F(ProductFrontTest, RejectsMalformedFaultRulesWithoutAddingAny) {
  StartSandbox(WithData(10));
  // The array holds a valid rule before a bad one; it must be refused as a whole, or the lists of
  // rules checked below would not be empty.
  for (const char* rule :
       {R"({})", R"({"operation":"search"})", R"({"operation":"nope","status":500})",
        R"({"status":100})", R"({"status":700})", R"({"latency_ms":-1})",
        R"({"status":500,"body":"xml"})", R"({"status":500,"count":1.5})",
        R"({"status":500,"text":5})", R"([{"status":500},{"status":"500"}])", "not json"}) {
    SCOPED_TRACE(rule);
    Control("POST", "/_control/nad/faults", rule, 400);
    Control("POST", "/_control/cybertrace/faults", rule, 400);
  }
  EXPECT_TRUE(Items(*Control("GET", "/_control/nad/faults").Find("rules")).empty());
  EXPECT_TRUE(Items(*Control("GET", "/_control/cybertrace/faults").Find("rules")).empty());
  Control("POST", "/_control/cybertrace/refusals", R"({"reason":"no values"})", 400);
  Control("POST", "/_control/cybertrace/refusals", R"({"values":["a"],"operation":"patch"})", 400);
  Control("PUT", "/_control/nad/settings", R"({"page_size":0})", 400);
  Control("PUT", "/_control/nad/settings", R"({"second_page":"yes"})", 400);
}

// The products sit behind the same gateway as the platform: its credentials and its faults
// apply, and the product logs what the gateway answered too.
TEST_F(ProductFrontTest, CredentialsAndGatewayFaultsApplyAndAreLogged) {
  SandboxOptions options = WithData(10);
  options.credentials.token = "t0k";
  StartSandbox(options);
  const httplib::Headers auth = {{"Authorization", "Bearer t0k"}};
  struct Case {
    std::string product;
    std::string target;
  };
  for (const Case& c :
       {Case{"nad", "/api/v2/replists?search=x"}, Case{"cybertrace", "/api/1.1/suppliers"}}) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(Send("GET", c.target).status, 401);
    // The rule's path is given without the query, so the target is cut at the '?'. The rule is
    // added after the 401, and its count of 1 is used by the next request, leaving the last one to
    // be served.
    Control("POST", "/_control/faults",
            R"({"kind":"status","status":503,"count":1,"path":")" +
                c.target.substr(0, c.target.find('?')) + R"("})");
    EXPECT_EQ(Send("GET", c.target, "", auth).status, 503);
    EXPECT_EQ(Send("GET", c.target, "", auth).status, 200);
    std::vector<int> statuses;
    for (const Logged& e : Exchanges(c.product)) statuses.push_back(e.status);
    EXPECT_EQ(statuses, (std::vector<int>{401, 503, 200}));
  }
  EXPECT_EQ(Number(*Control("GET", "/_control/stats").Find("requests"), "/api/1.1/suppliers"), 3)
      << "the platform's counters see the products' requests too";
}

TEST_F(ProductFrontTest, StopCutsAScriptedLatencyShort) {
  StartSandbox(WithData(10));
  Control("POST", "/_control/nad/faults", R"({"operation":"search","latency_ms":600000})");
  auto pending = std::async(std::launch::async, [port = sandbox_->port()] {
    httplib::Client client("127.0.0.1", port);
    // Longer than the 30 seconds waited below, so the client does not give up before the check
    // does; the scripted delay is ten minutes, far beyond both.
    client.set_read_timeout(60, 0);
    const auto res = client.Get("/api/v2/replists");
    return res ? res->status : -1;
  });
  // Stopping before the rule has hit the request could make the connection fail instead of cutting
  // the delay.
  ASSERT_TRUE(agent::testing::WaitFor(
      [&] { return Number(Control("GET", "/_control/nad/faults"), "injected") == 1; }));
  sandbox_->Stop();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the delayed request still waits";
  EXPECT_EQ(pending.get(), 503);
}

}  // namespace
}  // namespace agent::sandbox::testing
