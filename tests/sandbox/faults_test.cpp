/*
 * Checks fault injection at two levels: over HTTP, where rules are posted to the control endpoint
 * and felt by later requests, and directly on FaultInjector, where the plan for each request can
 * be inspected. Rules with a count are used up by the requests they hit, while rules without one
 * stay until they are cleared. Most HTTP tests therefore post a rule, send the requests that spend
 * it, and then confirm that normal service is back. The order of these steps matters, since a
 * leftover rule would affect the next request.
 */
#include <chrono>
#include <future>

#include "sandbox_fixture.h"

namespace agent::sandbox::testing {
namespace {

class FaultsTest : public SandboxTest {
 protected:
  // Gives each test a fresh server, so no rule carries over; 300 indicators are enough to fill the
  // 100-object page.
  void SetUp() override { StartSandbox(WithData(300)); }
  static constexpr const char* kPage = "/api/v2/feeds?limit=100";
};

TEST_F(FaultsTest, FailsTheNextRequestsWithTheGivenStatusThenRecovers) {
  // The count matches the loop: two requests fail, the third is served, and the rule has left the
  // list by then.
  Control("POST", "/_control/faults", R"({"kind":"status","status":503,"count":2})");
  for (int i = 0; i < 2; ++i) {
    const json::Value body = GetJson(kPage, 503);
    EXPECT_EQ(Number(body, "status"), 503);
    EXPECT_EQ(Text(body, "message"), "Service Unavailable");
  }
  EXPECT_EQ(Length(GetJson(kPage)), 100u);
  const json::Value faults = Control("GET", "/_control/faults");
  EXPECT_TRUE(Items(*faults.Find("rules")).empty()) << "a spent rule is dropped";
  EXPECT_EQ(Number(faults, "injected"), 2);
}

TEST_F(FaultsTest, SpoilsBodiesAsAsked) {
  // The untouched body is the reference for everything below. It has to parse, or the later parse
  // failures would prove nothing.
  const httplib::Result clean = Get(kPage);
  ASSERT_TRUE(clean);
  ASSERT_TRUE(json::Parse(clean->body));

  // Each rule is posted only after the previous one was spent, so a request meets a single fault.
  Control("POST", "/_control/faults", R"({"kind":"truncate","count":1})");
  const httplib::Result truncated = Get(kPage);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->status, 200);
  // The cut is at half the size, rounded down: a body of 1001 bytes would keep 500. The status
  // stays 200, so only the body reveals the damage.
  EXPECT_EQ(truncated->body, clean->body.substr(0, clean->body.size() / 2));
  EXPECT_FALSE(json::Parse(truncated->body));

  Control("POST", "/_control/faults", R"({"kind":"invalid","count":1})");
  const httplib::Result invalid = Get(kPage);
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 200);
  EXPECT_EQ(invalid->get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(json::Parse(invalid->body));

  Control("POST", "/_control/faults", R"({"kind":"drop","count":1})");
  const httplib::Result dropped = Get(kPage);
  EXPECT_FALSE(dropped) << "the connection should close before the whole body arrived";

  // Byte equality with the first answer shows that the faults altered the responses and not the
  // data.
  const httplib::Result again = Get(kPage);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, clean->body);
}

TEST_F(FaultsTest, DelaysAnswers) {
  Control("POST", "/_control/faults", R"({"kind":"latency","latency_ms":300,"count":1})");
  // Taken after the rule is posted, so the control call does not count towards the 300 ms. Only a
  // lower bound is checked, as a loaded machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Length(GetJson(kPage)), 100u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(FaultsTest, PathPrefixLimitsARuleAndControlIsNeverHit) {
  // Without a count the rule keeps firing, hence two 502 answers in a row. The plain feeds path is
  // shorter than the prefix and does not match.
  Control("POST", "/_control/faults",
          R"({"kind":"status","status":502,"path":"/api/v2/feeds/tree"})");
  GetJson("/api/v2/feeds/tree", 502);
  GetJson("/api/v2/feeds/tree", 502);
  GetJson(kPage);
  GetJson("/api/v1/collections/domains-categories/plain");
  Control("GET", "/_control/stats");
  Control("DELETE", "/_control/faults");
  GetJson("/api/v2/feeds/tree");
}

// A server that accepted the connection and hangs: nothing comes back until the rule is lifted,
// and then the request is refused, having changed nothing. Other paths are served meanwhile.
TEST_F(FaultsTest, ASilentRuleHoldsRequestsUnansweredUntilTheRulesAreCleared) {
  Control("POST", "/_control/faults", R"({"kind":"silent","path":"/api/2.0/held"})");
  httplib::Client held_client("127.0.0.1", sandbox_->port());
  // One second keeps the expected time-out short. The second request gets 30 seconds, so that it
  // ends by the release and not by its own time-out.
  held_client.set_read_timeout(1, 0);
  const httplib::Result timed_out = held_client.Post("/api/2.0/held", "[]", "application/json");
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), httplib::Error::Read) << "no answer within the client's time-out";

  held_client.set_read_timeout(30, 0);
  // Runs on another thread because the call blocks. The client is captured by reference and must
  // outlive the future, which it does by being declared first.
  auto answer = std::async(std::launch::async, [&] { return held_client.Get("/api/2.0/held"); });
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(Length(GetJson(kPage)), 100u) << "other paths are served while requests are held";
  // Has to precede answer.get(), which would otherwise wait out the 30-second read time-out.
  Control("DELETE", "/_control/faults");
  const httplib::Result released = answer.get();
  ASSERT_TRUE(released);
  EXPECT_EQ(released->status, 503);
  EXPECT_EQ(Text(*json::Parse(released->body), "description"), "the request was held unanswered");
  EXPECT_EQ(Length(GetJson(kPage)), 100u);
}

TEST_F(FaultsTest, RejectsMalformedRulesWithoutAddingAny) {
  // The array pairs a valid rule with an unknown kind: the whole batch must be refused, or the
  // valid "drop" would show up in the list checked below.
  for (const char* rule :
       {R"({"status":500})", R"({"kind":"boom"})", R"({"kind":"status","status":200})",
        R"({"kind":"status","rate":1.5})", R"({"kind":"status","count":-1})",
        R"([{"kind":"drop"},{"kind":"nope"}])", "not json"}) {
    Control("POST", "/_control/faults", rule, 400);
  }
  EXPECT_TRUE(Items(*Control("GET", "/_control/faults").Find("rules")).empty());
}

// One seed gives one sequence of faults, so a failing run can be replayed.
TEST(FaultRateTest, SameSeedHitsTheSameRequests) {
  // Encodes a run of 200 requests as text, 'x' for a hit and '.' for a miss, so that whole
  // sequences can be compared at once.
  const auto pattern = [](std::uint64_t seed) {
    FaultInjector faults(seed);
    faults.Add(FaultRule{.kind = FaultKind::kStatus, .status = 500, .rate = 0.3});
    std::string hits;
    for (int i = 0; i < 200; ++i) hits += faults.Next("/api/v2/feeds").status ? 'x' : '.';
    return hits;
  };
  const std::string first = pattern(11);
  EXPECT_EQ(first, pattern(11));
  EXPECT_NE(first, pattern(12));
  // A rate of 0.3 over 200 requests predicts 60 hits with a standard deviation of about 6.5, so
  // the limits of 30 and 90 are wide.
  const auto hits = std::count(first.begin(), first.end(), 'x');
  EXPECT_GT(hits, 30);
  EXPECT_LT(hits, 90);
}

TEST(FaultRateTest, LatenciesAddUpAndTheFirstSpoilingRuleWins) {
  FaultInjector faults(1);
  faults.Add(FaultRule{.kind = FaultKind::kLatency, .latency = std::chrono::milliseconds(5)});
  faults.Add(FaultRule{.kind = FaultKind::kTruncate, .remaining = 1});
  faults.Add(FaultRule{.kind = FaultKind::kStatus, .status = 504, .remaining = 1});
  faults.Add(FaultRule{.kind = FaultKind::kLatency, .latency = std::chrono::milliseconds(7)});
  // Both latencies apply, 5 + 7 = 12 ms. Truncation was added before the 504 and wins, which
  // leaves the 504 unspent for the second request. By the third, only the latencies remain.
  const FaultPlan first = faults.Next("/x");
  EXPECT_EQ(first.delay, std::chrono::milliseconds(12));
  EXPECT_EQ(first.body, FaultKind::kTruncate);
  EXPECT_FALSE(first.status);
  const FaultPlan second = faults.Next("/x");
  EXPECT_EQ(second.status, 504) << "the status rule was not spent by the first request";
  EXPECT_FALSE(second.body);
  const FaultPlan third = faults.Next("/x");
  EXPECT_FALSE(third.status || third.body);
}

}  // namespace
}  // namespace agent::sandbox::testing
