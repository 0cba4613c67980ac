// The CyberTrace emulator over loopback HTTP: the supplier and indicator exchanges a client
// makes, CyberTrace's refusals and error body, partial answers spread over several entries, the
// fault switches, and the state tests read back.

#include <algorithm>
#include <chrono>

#include "product_fixture.h"
#include "sandbox/reply.h"

namespace agent::sandbox::testing {
namespace {

constexpr const char* kSuppliers = "/api/1.1/suppliers";
constexpr const char* kMyFeed =
    R"([{"name":"my-feed","confidence":80,"retention":2160,"vendor":"acme"}])";

std::string Indicators(const std::string& supplier) {
  return std::string(kSuppliers) + "/" + supplier + "/indicators";
}

/// A put body of bare indicators.
std::string PutBody(const std::vector<std::string>& values) {
  std::string body = "[";
  for (const std::string& v : values)
    body += (body.size() > 1 ? "," : "") + ("{\"indicator\":\"" + v + "\"}");
  return body + "]";
}

class CyberTraceTest : public ProductTest {
 protected:
  void SetUp() override { StartSandbox(WithData(10)); }

  /// The indicator values `supplier` holds, sorted.
  std::vector<std::string> Held(const std::string& supplier) {
    std::vector<std::string> values;
    const json::Value state = Control("GET", "/_control/cybertrace/suppliers/" + supplier);
    for (const json::Value& i : Items(*state.Find("indicators")))
      values.push_back(Text(i, "indicator"));
    return values;
  }

  /// Expects CyberTrace's error body: [{"status": reason phrase, "reason": ...}].
  static void ExpectCtError(const Answer& answer, int status, const std::string& reason_part) {
    EXPECT_EQ(answer.status, status) << answer.body;
    const json::Value body = answer.Json();
    ASSERT_EQ(Length(body), 1u) << answer.body;
    EXPECT_EQ(Text(Items(body)[0], "status"), ReasonPhrase(status)) << answer.body;
    EXPECT_NE(Text(Items(body)[0], "reason").find(reason_part), std::string::npos) << answer.body;
  }

  /// The refused values of a 202 answer, entry by entry.
  static std::vector<std::vector<std::string>> Entries(const Answer& answer) {
    std::vector<std::vector<std::string>> entries;
    const json::Value body = answer.Json();
    for (const json::Value& entry : Items(body)) {
      std::vector<std::string>& values = entries.emplace_back();
      for (const json::Value& refused : Items(*entry.Find("error_indicators"))) {
        values.push_back(Text(refused, "indicator"));
      }
    }
    return entries;
  }
};

TEST_F(CyberTraceTest, ServesTheClientsExchangesAndKeepsEachSuppliersIndicators) {
  struct Step {
    std::string method;
    std::string target;
    std::string body;
    int status;
  };
  const std::vector<Step> steps = {
      {"GET", kSuppliers, "", 200},
      {"POST", kSuppliers, kMyFeed, 201},
      {"POST", kSuppliers, kMyFeed, 400},
      {"GET", kSuppliers, "", 200},
      {"PUT", Indicators("my-feed"),
       R"([{"indicator":"203.0.113.7","context":{"zone":"MALICIOUS"}},{"indicator":"evil.example"}])",
       201},
      {"DELETE", Indicators("my-feed"),
       R"([{"indicator":"evil.example"},{"indicator":"never.put"}])", 200},
      {"PUT", Indicators("My-Feed"), PutBody({"x"}), 404},
      {"DELETE", Indicators("unknown"), PutBody({"x"}), 404},
      {"DELETE", std::string(kSuppliers) + "/unknown", "", 404},
      {"DELETE", std::string(kSuppliers) + "/InternalTI", "", 400},
      {"GET", std::string(kSuppliers) + "/my-feed", "", 200},
  };
  std::vector<Logged> expected;
  std::vector<Answer> answers;
  for (const Step& step : steps) {
    answers.push_back(Send(step.method, step.target, step.body));
    EXPECT_EQ(answers.back().status, step.status)
        << step.method << " " << step.target << ": " << answers.back().body;
    expected.push_back(Logged{step.method, step.target, step.status, step.body});
  }

  EXPECT_EQ(
      answers[0].body,
      R"([{"name":"FalsePositive","status":"enabled"},{"name":"InternalTI","status":"enabled"}])")
      << "the built-in suppliers are always listed";
  EXPECT_EQ(answers[1].body, R"([{"status":"Supplier was added"}])");
  ExpectCtError(answers[2], 400, "my-feed already exists");
  EXPECT_NE(answers[3].body.find(R"({"name":"my-feed","status":"enabled"})"), std::string::npos);
  EXPECT_EQ(answers[4].body, R"([{"status":"Indicators were added"}])");
  EXPECT_EQ(answers[5].body, R"([{"status":"Indicators were deleted"}])")
      << "deleting a value the supplier does not hold is no error";
  ExpectCtError(answers[6], 404, "My-Feed");
  ExpectCtError(answers[7], 404, "unknown");
  ExpectCtError(answers[8], 404, "unknown");
  ExpectCtError(answers[9], 400, "built in");
  EXPECT_EQ(
      answers[10].body,
      R"([{"confidence":80,"name":"my-feed","retention":2160,"status":"enabled","vendor":"acme"}])");

  const json::Value state = Control("GET", "/_control/cybertrace/suppliers/my-feed");
  ASSERT_EQ(Length(*state.Find("indicators")), 1u);
  EXPECT_EQ(json::Encode(Items(*state.Find("indicators"))[0]),
            R"({"context":{"zone":"MALICIOUS"},"indicator":"203.0.113.7"})");
  EXPECT_EQ(Exchanges("cybertrace"), expected);

  EXPECT_EQ(Send("DELETE", std::string(kSuppliers) + "/my-feed").status, 200);
  EXPECT_EQ(Length(GetJson(kSuppliers)), 2u);
}

TEST_F(CyberTraceTest, RefusesMalformedRequestsWithItsErrorBodyAndChangesNothing) {
  Control("POST", "/_control/cybertrace/suppliers",
          R"({"name":"s","confidence":10,"retention":5,"indicators":[{"indicator":"kept"}]})");
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"POST", kSuppliers, R"({"name":"n","confidence":1,"retention":1})", "one supplier"},
      {"POST", kSuppliers, "[]", "one supplier"},
      {"POST", kSuppliers,
       R"([{"name":"a","confidence":1,"retention":1},{"name":"b","confidence":1,"retention":1}])",
       "one supplier"},
      {"POST", kSuppliers, R"([{"name":"n","retention":60}])", "\"confidence\" is required"},
      {"POST", kSuppliers, R"([{"name":"n","confidence":101,"retention":60}])", "confidence"},
      {"POST", kSuppliers, R"([{"name":"n","confidence":1}])", "\"retention\" is required"},
      {"POST", kSuppliers, R"([{"name":"n","confidence":1,"retention":-1}])", "retention"},
      {"POST", kSuppliers, R"([{"name":"my feed","confidence":1,"retention":1}])", "name"},
      {"POST", kSuppliers, R"([{"name":"FalsePositive","confidence":1,"retention":1}])",
       "reserved"},
      {"POST", kSuppliers, R"([{"name":"n","confidence":1,"retention":1,"vendor":3}])", "vendor"},
      {"POST", kSuppliers, "not json", "not JSON"},
      {"PUT", Indicators("s"), R"({"indicator":"x"})", "list"},
      {"PUT", Indicators("s"), R"([{"indicator":"x"},{"context":{}}])", "item 1"},
      {"PUT", Indicators("s"), R"([{"indicator":5}])", "item 0"},
      {"PUT", Indicators("s"), R"([{"indicator":"x","context":"zone"}])", "context"},
      {"PUT", Indicators("s"), R"([{"indicator":"x","context":{"score":5}}])", "score"},
      {"PUT", Indicators("s"), R"([{"indicator":"x","tags":"t"}])", "tags"},
      {"DELETE", Indicators("s"), R"(["kept"])", "item 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    ExpectCtError(Send(c.method, c.target, c.body), 400, c.reason);
  }
  EXPECT_EQ(Held("s"), std::vector<std::string>{"kept"});
  EXPECT_EQ(Length(GetJson(kSuppliers)), 3u);
  ExpectCtError(Send("PATCH", Indicators("s"), "[]"), 405, "PATCH");
  ExpectCtError(Send("GET", "/api/1.0/lookup"), 404, "not supported");
}

// A refusal rule makes CyberTrace accept a request in part: the accepted indicators are stored,
// the refused ones come back in a 202, spread over several entries, and once the rule is lifted
// each refused one can be sent again on its own.
TEST_F(CyberTraceTest, PartialAnswersNameEveryRefusedIndicatorAcrossEntries) {
  struct Case {
    std::string what;
    std::string rules;
    std::vector<std::string> put;
    std::vector<std::vector<std::string>> entries;
  };
  const std::vector<Case> cases = {
      {"one refusal per entry",
       R"({"values":["b","d"],"reason":"bad value"})",
       {"a", "b", "c", "d", "e"},
       {{"b"}, {"d"}}},
      {"two refusals per entry",
       R"({"values":["b","c","d"],"per_entry":2})",
       {"a", "b", "c", "d", "e"},
       {{"b", "c"}, {"d"}}},
      {"by a part of the value",
       R"({"contains":[":"]})",
       {"10.0.0.1", "10.0.0.1:80", "[::1]:443"},
       {{"10.0.0.1:80"}, {"[::1]:443"}}},
      {"two rules, an entry each",
       R"([{"values":["e"]},{"values":["a"]}])",
       {"a", "b", "e"},
       {{"e"}, {"a"}}},
      {"every indicator of the request", R"({"values":["a","b"]})", {"a", "b"}, {{"a"}, {"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Control("POST", "/_control/cybertrace/reset");
    Control("POST", "/_control/cybertrace/suppliers",
            R"({"name":"s","confidence":1,"retention":1})");
    Control("POST", "/_control/cybertrace/refusals", c.rules);

    const Answer answer = Send("PUT", Indicators("s"), PutBody(c.put));
    EXPECT_EQ(answer.status, 202) << answer.body;
    EXPECT_EQ(Entries(answer), c.entries);
    std::vector<std::string> refused;
    const json::Value body = answer.Json();
    for (const json::Value& entry : Items(body)) {
      EXPECT_EQ(Text(entry, "status"), "Some indicators were not added");
      for (const json::Value& r : Items(*entry.Find("error_indicators"))) {
        refused.push_back(Text(r, "indicator"));
        EXPECT_FALSE(Text(r, "reason").empty());
      }
    }
    std::vector<std::string> accepted;
    for (const std::string& v : c.put) {
      if (std::find(refused.begin(), refused.end(), v) == refused.end()) accepted.push_back(v);
    }
    std::sort(accepted.begin(), accepted.end());
    EXPECT_EQ(Held("s"), accepted);

    Control("DELETE", "/_control/cybertrace/refusals");
    for (const std::string& v : refused)
      EXPECT_EQ(Send("PUT", Indicators("s"), PutBody({v})).status, 201);
    std::vector<std::string> all = c.put;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(Held("s"), all) << "after the resend the supplier holds every indicator";
  }
}

TEST_F(CyberTraceTest, RefusalsOfDeletionsKeepTheRefusedIndicators) {
  Control(
      "POST", "/_control/cybertrace/suppliers",
      R"({"name":"s","confidence":1,"retention":1,"indicators":[{"indicator":"a"},{"indicator":"b"},{"indicator":"c"}]})");
  Control(
      "POST", "/_control/cybertrace/refusals",
      R"({"values":["a","b"],"operation":"delete","reason":"locked","status":"Partly deleted"})");
  EXPECT_EQ(Send("PUT", Indicators("s"), PutBody({"a"})).status, 201) << "puts are not refused";
  const Answer answer = Send("DELETE", Indicators("s"), PutBody({"a", "c"}));
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(
      answer.body,
      R"([{"error_indicators":[{"indicator":"a","reason":"locked"}],"status":"Partly deleted"}])");
  EXPECT_EQ(Held("s"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(CyberTraceTest, APutReplacesTheContextAndKeepsTagsUnlessItBringsSome) {
  Control("POST", "/_control/cybertrace/suppliers", R"({"name":"s","confidence":1,"retention":1})");
  const auto held = [&] {
    const json::Value state = Control("GET", "/_control/cybertrace/suppliers/s");
    return json::Encode(*state.Find("indicators"));
  };
  Send("PUT", Indicators("s"),
       R"([{"indicator":"a","context":{"zone":"X","feed":"f"},"tags":["t1"]}])");
  Send("PUT", Indicators("s"), R"([{"indicator":"a","context":{"zone":"Y"}}])");
  EXPECT_EQ(held(), R"([{"context":{"zone":"Y"},"indicator":"a","tags":["t1"]}])");
  Send("PUT", Indicators("s"), R"([{"indicator":"a","tags":[]}])");
  EXPECT_EQ(held(), R"([{"indicator":"a","tags":[]}])");
}

// Each switch answers once, changes no state, and the next request is served.
TEST_F(CyberTraceTest, ScriptedFaultsAnswerInsteadOfTheServer) {
  Control("POST", "/_control/cybertrace/suppliers", R"({"name":"s","confidence":1,"retention":1})");
  struct Case {
    std::string rule;
    int status;
    std::string content_type;
    std::string body;  // exact
  };
  const std::vector<Case> cases = {
      {R"({"count":1,"operation":"put_indicators","status":202,"body":"none"})", 202, "", ""},
      {R"({"count":1,"operation":"put_indicators","status":400,"body":"raw","text":"[]"})", 400,
       "application/json", "[]"},
      {R"({"count":1,"operation":"put_indicators","status":500,"text":"disk full"})", 500,
       "application/json", R"([{"reason":"disk full","status":"Internal Server Error"}])"},
      {R"({"count":1,"operation":"put_indicators","status":202,"body":"raw","text":"{\"status\":\"odd\"}"})",
       202, "application/json", R"({"status":"odd"})"},
      {R"({"count":1,"status":503,"body":"none"})", 503, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    Control("POST", "/_control/cybertrace/faults", c.rule);
    const Answer answer = Send("PUT", Indicators("s"), PutBody({"a"}));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.content_type, c.content_type);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_TRUE(Held("s").empty()) << "a faulted request stores nothing";
  }
  Control("POST", "/_control/cybertrace/faults",
          R"({"count":1,"operation":"create_supplier","status":502,"body":"html"})");
  const Answer html = Send("POST", kSuppliers, kMyFeed);
  EXPECT_EQ(html.status, 502);
  EXPECT_EQ(html.content_type, "text/html");
  EXPECT_NE(html.body.find("<title>502 Bad Gateway</title>"), std::string::npos);
  EXPECT_EQ(Send("POST", kSuppliers, kMyFeed).status, 201);
  EXPECT_EQ(Send("PUT", Indicators("s"), PutBody({"a"})).status, 201);
  EXPECT_EQ(Held("s"), std::vector<std::string>{"a"});
}

TEST_F(CyberTraceTest, LatencyDelaysTheChosenOperationThenAnswersAsUsual) {
  Control("POST", "/_control/cybertrace/suppliers", R"({"name":"s","confidence":1,"retention":1})");
  Control("POST", "/_control/cybertrace/faults",
          R"({"operation":"put_indicators","latency_ms":300,"count":1})");
  EXPECT_EQ(Send("GET", kSuppliers).status, 200) << "other operations are not held up";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send("PUT", Indicators("s"), PutBody({"a"})).status, 201);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(Held("s"), std::vector<std::string>{"a"});
}

TEST_F(CyberTraceTest, ResetLeavesOnlyTheBuiltInSuppliers) {
  Control("POST", "/_control/cybertrace/suppliers", R"({"name":"s","confidence":1,"retention":1})");
  Control("POST", "/_control/cybertrace/refusals", R"({"values":["a"]})");
  Control("POST", "/_control/cybertrace/faults", R"({"operation":"suppliers","status":500})");
  Send("GET", kSuppliers);
  Control("POST", "/_control/cybertrace/reset");
  EXPECT_EQ(Length(GetJson(kSuppliers)), 2u);
  EXPECT_TRUE(Items(*Control("GET", "/_control/cybertrace/refusals").Find("rules")).empty());
  EXPECT_EQ(Exchanges("cybertrace").size(), 1u) << "only the request after the reset";
}

}  // namespace
}  // namespace agent::sandbox::testing
