// The CyberTrace client against the sandbox's emulator: what each operation sends, how CyberTrace's
// answers come back (failure bodies, status lines, partial answers spread over several entries),
// and what is logged, counted and dumped of them.

#include "transport/rest/cybertrace_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/capture_writer.h"
#include "support/cybertrace_emulator.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"
#include "transport/rest/cybertrace_json.h"
#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

namespace fs = std::filesystem;
using agent::testing::CTExchange;

// Shared by the client and the emulator, and also the text that the tests search for in logs and
// dumps.
constexpr const char* kToken = "ct-secret-token";
// Contains the name that MyFeed() returns; the two have to change together.
constexpr const char* kIndicatorsPath = "/api/1.1/suppliers/my-feed/indicators";

/// The value of one series of the default registry, if present.
std::optional<double> Sample(const std::string& series) {
  // The added newline lets the first line of the output match the same pattern as the later ones.
  const std::string text = "\n" + metrics::DefaultRegistry().Render();
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  // Skips the newline, the series and the space, hence size() + 2: for a series "foo" found at 0
  // the number starts at 5. stod stops at the end of the line.
  return std::stod(text.substr(at + series.size() + 2));
}

// Confidence 0 is deliberate: the expected bodies show that a zero is still sent.
domain::CTSupplier MyFeed() { return {.Name = "my-feed", .Confidence = 0, .Retention = 2160}; }

// Gives each indicator an ID such as "id-a". The expected request bodies hold no ID, which shows
// that it stays on the agent's side.
std::vector<domain::CTIndicator> Indicators(const std::vector<std::string>& values) {
  std::vector<domain::CTIndicator> out;
  for (const auto& value : values) out.push_back({.ID = "id-" + value, .Indicator = value});
  return out;
}

// Returns an empty list both for another kind of error and for a partial error that names no
// indicator. Where that difference matters, a test looks at the error type itself.
std::vector<std::string> RefusedValues(const Error& error) {
  std::vector<std::string> values;
  if (const auto* partial = error.As<CTPartialError>()) {
    for (const auto& refused : partial->GetData()) values.push_back(refused.Indicator);
  }
  return values;
}

class CyberTraceAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dumps go to workdir/dump below the current directory, as in the agent.
    previous_dir_ = fs::current_path();
    fs::create_directories(dir_.path() / "workdir/dump");
    // The current directory belongs to the whole process, so tests of this fixture cannot share a
    // process at the same time.
    fs::current_path(dir_.path());
    ASSERT_TRUE(api_->Init(Server(emulator_.Address())));
  }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time dir_ goes.
  void TearDown() override { fs::current_path(previous_dir_); }

  static ClientOptions Server(const std::string& address) {
    ClientOptions server;
    server.address = address;
    server.authentication = TokenAuthentication{kToken};
    // Without retries one call is at most one exchange, which the comparisons with the emulator's
    // record rely on. The time-out test sets its own retry.
    server.retries = 0;
    server.timeout = std::chrono::seconds(5);
    return server;
  }

  /// A context with this test's own logger and initiator, so metric series do not mix.
  Context Ctx() const {
    return metrics::WithInitiator(log::WithLogger(Context(), log::Logger(log_, log::Level::Debug)),
                                  Initiator());
  }
  // The default registry outlives a single test, so the test's name keeps its series apart.
  // current_test_info() is null outside a running test, so this may be called only from within
  // one.
  static std::string Initiator() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Builds the series text with the labels in the order the registry renders them. rest adds
  // further labels and has to begin with a comma, as in ",code=\"404\"".
  std::string Series(const std::string& family, const std::string& method,
                     const std::string& rest = "") const {
    return family + "{api=\"cybertrace_api\",initiator=\"" + Initiator() + "\",method=\"" + method +
           "\"" + rest + "}";
  }

  // A directory is listed in no fixed order, so front() is a definite file only while there is
  // just one.
  std::vector<fs::path> Dumps() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "workdir/dump")) {
      files.push_back(entry.path());
    }
    return files;
  }

  agent::testing::TempDir dir_;
  fs::path previous_dir_;
  agent::testing::CyberTraceEmulator emulator_{sandbox::Credentials{.token = kToken}};
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
  std::shared_ptr<CyberTraceAPI> api_ = NewCyberTraceAPI();
};

TEST_F(CyberTraceAPITest, EachOperationIsOneExchangeAndFailuresReadAsCyberTraceWroteThem) {
  std::vector<domain::CTIndicator> put = Indicators({"203.0.113.7", "evil.example"});
  // Given with "zone" first, while the expected body has "feeds.0" first: the keys are sent in
  // sorted order.
  put[0].Context = {{"zone", "MALICIOUS"}, {"feeds.0", "Botnets"}};
  struct Step {
    const char* what;
    std::function<Status()> call;
    std::string error;  // empty: success
    // The exchanges of this step alone. The steps are compared one after another without a reset,
    // so Exchanges() has to hand over what came in since its last call.
    std::vector<CTExchange> sent;
  };
  const Context ctx = Ctx();
  // The steps build on each other and cannot be reordered: the second creation fails because of
  // the first, and the last put fails because the supplier has been deleted. The empty put and
  // delete expect success with no exchange at all.
  const std::vector<Step> steps = {
      {"create a supplier with confidence 0 and no vendor",
       [&] { return api_->CreateSupplier(ctx, MyFeed()); },
       "",
       {{"POST", "/api/1.1/suppliers", 201,
         R"([{"name":"my-feed","confidence":0,"retention":2160}])"}}},
      {"create it again",
       [&] { return api_->CreateSupplier(ctx, MyFeed()); },
       "Bad Request: Supplier my-feed already exists",
       {{"POST", "/api/1.1/suppliers", 400,
         R"([{"name":"my-feed","confidence":0,"retention":2160}])"}}},
      {"put two, one with context",
       [&] { return api_->CreateIndicators(ctx, MyFeed(), put); },
       "",
       {{"PUT", kIndicatorsPath, 201,
         R"([{"indicator":"203.0.113.7","context":{"feeds.0":"Botnets","zone":"MALICIOUS"}},)"
         R"({"indicator":"evil.example"}])"}}},
      {"put none", [&] { return api_->CreateIndicators(ctx, MyFeed(), {}); }, "", {}},
      {"delete one, with a body",
       [&] { return api_->DeleteIndicators(ctx, MyFeed(), Indicators({"evil.example"})); },
       "",
       {{"DELETE", kIndicatorsPath, 200, R"([{"indicator":"evil.example"}])"}}},
      {"delete none", [&] { return api_->DeleteIndicators(ctx, MyFeed(), {}); }, "", {}},
      {"delete the supplier",
       [&] { return api_->DeleteSupplier(ctx, MyFeed()); },
       "",
       {{"DELETE", "/api/1.1/suppliers/my-feed", 200, ""}}},
      {"delete it again",
       [&] { return api_->DeleteSupplier(ctx, MyFeed()); },
       "Not Found: Supplier my-feed does not exist",
       {{"DELETE", "/api/1.1/suppliers/my-feed", 404, ""}}},
      {"put into a supplier that is gone",
       [&] { return api_->CreateIndicators(ctx, MyFeed(), Indicators({"a"})); },
       "Not Found: Supplier my-feed does not exist",
       {{"PUT", kIndicatorsPath, 404, R"([{"indicator":"a"}])"}}},
  };
  for (const Step& step : steps) {
    const Status done = step.call();
    EXPECT_EQ(done ? "" : done.error().message(), step.error) << step.what;
    if (!done) {
      // An answer with a failure status must keep CyberTrace's own error type, which transport
      // failures do not have.
      EXPECT_NE(done.error().As<domain::CTError>(), nullptr) << step.what;
    }
    EXPECT_EQ(emulator_.Exchanges(), step.sent) << step.what;
    // Looks at the stored data halfway, before the supplier is deleted. It is found by the step's
    // text, so rewording that step would silently drop this check.
    if (std::string(step.what) == "delete one, with a body") {
      EXPECT_EQ(emulator_.Held("my-feed"),
                (std::map<std::string, std::string>{
                    {"203.0.113.7", R"({"feeds.0":"Botnets","zone":"MALICIOUS"})"}}));
    }
  }

  // my-feed is gone by now, so the list holds just the two suppliers that the emulator has of its
  // own.
  auto listed = api_->GetSuppliers(ctx);
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> names;
  for (const auto& supplier : *listed) names.push_back(supplier.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"FalsePositive", "InternalTI"}));
  EXPECT_EQ(emulator_.Exchanges(),
            (std::vector<CTExchange>{{"GET", "/api/1.1/suppliers", 200, ""}}));

  // Successes are timed, failures counted under their operation names.
  EXPECT_TRUE(Sample(Series("api_requests_duration", "create_ct_indicators")).has_value());
  // Two steps above end in 404, but the put counts under its own method, so this series stands at
  // 1.
  EXPECT_EQ(Sample(Series("api_errors_total", "deletee_ct_supplier",
                          ",code=\"404\",error=\"Not Found: Supplier my-feed does not exist\"")),
            1);
}

TEST_F(CyberTraceAPITest, APartialAnswerReturnsTheRefusalsOfEveryEntryUndumpedAndUntimed) {
  // The operation selects the emulator's refusal rule, while the method is the metric label. The
  // message is the text under which the partial answer is logged, which differs from the method by
  // its prefix.
  struct Case {
    const char* operation;  // of the refusal rule
    std::function<Status(const std::vector<domain::CTIndicator>&)> call;
    const char* method;
    const char* message;
    const char* status;  // of the answer's entries
  };
  const Context ctx = Ctx();
  const Case cases[] = {
      {"put", [&](const auto& list) { return api_->CreateIndicators(ctx, MyFeed(), list); },
       "create_ct_indicators", "partial_create_ct_indicators", "Some indicators were not added"},
      {"delete", [&](const auto& list) { return api_->DeleteIndicators(ctx, MyFeed(), list); },
       "delete_ct_indicators", "partial_delete_ct_indicators", "Some indicators were not deleted"},
  };
  // The supplier must exist, or the put would be answered with 404 instead of a partial 202.
  emulator_.Seed(R"({"name":"my-feed","confidence":50,"retention":60})");
  for (const Case& c : cases) {
    // Both cases refuse the same indicators, so the rule of the case before is removed to leave
    // one rule in force.
    emulator_.LiftRefusals();
    // Two refusals a rule, one per answer entry: three entries in all.
    emulator_.Refuse({"b", "d", "e"}, c.operation, 1);
    const Status sent = c.call(Indicators({"a", "b", "c", "d", "e"}));
    ASSERT_FALSE(sent) << c.method;
    EXPECT_EQ(sent.error().message(), c.status);
    // The refusals keep the order of the answer: b from the first entry, then d, then e. Reading
    // just the first entry would yield b alone and lose the other two.
    EXPECT_EQ(RefusedValues(sent.error()), (std::vector<std::string>{"b", "d", "e"}))
        << "the refusals of later entries count too";

    const auto logged = log_->WithMessage(c.message);
    ASSERT_EQ(logged.size(), 1u) << c.method;
    EXPECT_EQ(logged[0].level, log::Level::Error);
    // The logged response has to be JSON again, with the three entries still separate and not
    // merged as in the returned error.
    auto response = json::Parse(logged[0].Text("response"));
    ASSERT_TRUE(response) << logged[0].Text("response");
    EXPECT_EQ(response->AsList()->size(), 3u) << logged[0].Text("response");

    EXPECT_EQ(Sample(Series("api_errors_total", c.method,
                            std::string(",code=\"202\",error=\"") + c.status + "\"")),
              1);
    // A 202 is a success status, but a partial answer counts as an error and must not enter the
    // durations.
    EXPECT_FALSE(Sample(Series("api_requests_duration", c.method)).has_value()) << c.method;
  }
  EXPECT_EQ(emulator_.Held("my-feed").size(), 0u) << "a, c put, then deleted";

  // No dump for the partial answers: a failed exchange after them is the only one written.
  emulator_.Fault(R"({"operation":"put_indicators","status":502,"body":"html","count":1})");
  ASSERT_FALSE(api_->CreateIndicators(ctx, MyFeed(), Indicators({"x"})));
  // The dump may appear after the call has returned, so it is waited for. If the two partial
  // answers had been dumped as well, the count below would be higher than 1.
  ASSERT_TRUE(agent::testing::WaitFor([&] { return !Dumps().empty(); }));
  EXPECT_EQ(Dumps().size(), 1u);
}

TEST_F(CyberTraceAPITest, HostileAnswersBecomeErrorsThatNameTheStatusAndCarryNoCredential) {
  // A rule for the emulator with the error text and status code it must lead to. partial tells
  // which of the two error types is expected.
  struct Case {
    const char* rule;
    const char* error;
    int code;
    bool partial;
  };
  // A 202 is a partial answer whatever its body: without usable entries the error gets a fixed
  // text, with a bare status it gets that status. For other statuses a body with no error text,
  // such as "[]", "[{}]" or HTML, falls back to the status line, while a proper error body
  // supplies the message.
  const Case cases[] = {
      {R"({"operation":"put_indicators","status":202,"body":"none"})",
       "partial answer without entries", 202, true},
      {R"({"operation":"put_indicators","status":202,"body":"raw","text":"[{\"status\":\"Accepted\"}]"})",
       "Accepted", 202, true},
      {R"({"operation":"put_indicators","status":202,"body":"html"})",
       "partial answer without entries", 202, true},
      {R"({"operation":"put_indicators","status":400,"body":"raw","text":"[]"})", "400 Bad Request",
       400, false},
      {R"({"operation":"put_indicators","status":400,"body":"raw","text":"[{}]"})",
       "400 Bad Request", 400, false},
      {R"({"operation":"put_indicators","status":502,"body":"html"})", "502 Bad Gateway", 502,
       false},
      {R"({"operation":"put_indicators","status":503,"body":"error","text":"database is locked"})",
       "Service Unavailable: database is locked", 503, false},
  };
  emulator_.Seed(R"({"name":"my-feed","confidence":50,"retention":60})");
  const Context ctx = Ctx();
  std::vector<std::string> dumped;
  for (const Case& c : cases) {
    // These rules have no count, so the one before would go on answering next to the new one.
    emulator_.Control("DELETE", "/faults");
    emulator_.Fault(c.rule);
    // Dumps of one method within a millisecond share a name: each case starts with none.
    for (const auto& file : Dumps()) fs::remove(file);
    const Status sent = api_->CreateIndicators(ctx, MyFeed(), Indicators({"a", "b"}));
    ASSERT_FALSE(sent) << c.rule;
    EXPECT_EQ(sent.error().message(), c.error) << c.rule;
    if (c.partial) {
      const auto* partial = sent.error().As<CTPartialError>();
      ASSERT_NE(partial, nullptr) << c.rule;
      // The error is partial although it names nobody, so a caller has to be ready for an empty
      // list.
      EXPECT_TRUE(partial->GetData().empty()) << "names no refused indicator: " << c.rule;
    } else {
      EXPECT_NE(sent.error().As<domain::CTError>(), nullptr) << c.rule;
      ASSERT_TRUE(agent::testing::WaitFor([&] { return !Dumps().empty(); })) << c.rule;
      // Kept in memory because the next round removes the file; the contents are searched after
      // the loop.
      dumped.push_back(agent::testing::ReadFile(Dumps().front()));
      EXPECT_TRUE(
          Dumps().front().filename().string().starts_with("cybertrace_api.create_ct_indicators."));
    }
    // At least 1 instead of exactly 1: two cases share the text "partial answer without entries"
    // and two share "400 Bad Request", so those series reach 2.
    EXPECT_GE(Sample(Series("api_errors_total", "create_ct_indicators",
                            ",code=\"" + std::to_string(c.code) + "\",error=\"" + c.error + "\"")),
              1)
        << c.rule;
  }
  // Four of the seven cases are not partial: both 400 answers, the 502 and the 503.
  ASSERT_EQ(dumped.size(), 4u);
  for (const std::string& text : dumped) {
    EXPECT_NE(text.find("PUT /api/1.1/suppliers/my-feed/indicators"), std::string::npos);
    EXPECT_EQ(text.find(kToken), std::string::npos) << "no credential on disk";
  }
  for (const auto& line : log_->Lines()) {
    // Goes through the fields of all captured lines, not just the errors, since the token could
    // also appear in a request logged at Debug.
    for (const auto& [key, value] : line.fields) {
      EXPECT_EQ(line.Text(key).find(kToken), std::string::npos) << key;
    }
  }
}

TEST_F(CyberTraceAPITest, ARedirectOrAnAnswerWithoutJSONIsAFailureNeverADelivery) {
  emulator_.Seed(R"({"name":"my-feed","confidence":50,"retention":60})");
  const Context ctx = Ctx();
  // A redirect the client does not follow stored nothing.
  emulator_.Fault(R"({"operation":"put_indicators","status":302,"body":"none","location":"/x"})");
  const Status put = api_->CreateIndicators(ctx, MyFeed(), Indicators({"a"}));
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "302 Found: redirects are not followed");
  EXPECT_TRUE(emulator_.Held("my-feed").empty());

  // The rule for put_indicators is withdrawn before the one for the supplier list is set.
  emulator_.Control("DELETE", "/faults");
  emulator_.Fault(R"({"operation":"suppliers","status":204,"body":"none"})");
  const auto listed = api_->GetSuppliers(ctx);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "204 No Content: the answer is not JSON (no media type)");
}

TEST_F(CyberTraceAPITest, NoIndicatorsSendNothingButNothingWorksBeforeInit) {
  const Context ctx = Ctx();
  // A client on which Init was never called, next to api_, which SetUp has initialised.
  const auto fresh = NewCyberTraceAPI();
  const auto listed = fresh->GetSuppliers(ctx);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().Is(ErrNotInitialized()));
  // Even the calls with an empty list fail here, so the check for Init comes before the shortcut
  // for empty input. All four calls run before the loop body starts.
  for (const Status& status :
       {fresh->CreateIndicators(ctx, MyFeed(), {}), fresh->DeleteIndicators(ctx, MyFeed(), {}),
        fresh->CreateSupplier(ctx, MyFeed()), fresh->DeleteSupplier(ctx, MyFeed())}) {
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(ErrNotInitialized()));
  }
  // Four calls here and the supplier list above. Lines of failed calls and of traces both have an
  // empty message, which matters for the lookup further down.
  EXPECT_EQ(log_->WithMessage("").size(), 5u) << "each logged";

  // Initialised, no indicators: nothing is sent and nothing traced.
  const tracer::Trace trace = tracer::Trace::Named(ctx, "test");
  // Succeeds without opening an event, so the trace below holds only the one of GetSuppliers.
  EXPECT_TRUE(api_->CreateIndicators(trace.Set(ctx), MyFeed(), {}));
  EXPECT_TRUE(api_->GetSuppliers(trace.Set(ctx)));
  trace.Done();
  EXPECT_EQ(emulator_.Exchanges().size(), 1u);
  const auto lines = log_->WithMessage("");
  ASSERT_FALSE(lines.empty());
  // The trace is the last to write a line with an empty message, so back() is its line and not one
  // of the five failures.
  const auto& fields = lines.back().fields;
  EXPECT_EQ(fields.size(), 2u) << "the trace and one event";
  EXPECT_EQ(std::count_if(fields.begin(), fields.end(),
                          [](const auto& f) { return f.first.ends_with(".GetSuppliers"); }),
            1);
}

TEST_F(CyberTraceAPITest, AFailedInitKeepsTheClientItHad) {
  // An empty address makes Init fail; the working client from SetUp must survive that.
  ClientOptions broken = Server("");
  EXPECT_TRUE(api_->Init(broken).error().Is(ErrInvalidAddress()));
  EXPECT_TRUE(api_->GetSuppliers(Ctx())) << "still talks to the emulator";
}

// An answer slower than the time-out, also after the retry, is a transport failure like no
// answer: the indicators of that request count as not delivered and are resent later.
TEST_F(CyberTraceAPITest, AnAnswerPastTheTimeoutIsATransportFailureRetriedThenReturned) {
  ClientOptions server = Server(emulator_.Address());
  // The fault delays the answer by 1500 ms and has no count, so the first attempt and the retry
  // both run into the 200 ms limit.
  server.timeout = std::chrono::milliseconds(200);
  server.retries = 1;
  server.retry_timeout = std::chrono::milliseconds(10);
  server.retry_max_timeout = std::chrono::milliseconds(10);
  ASSERT_TRUE(api_->Init(server));
  emulator_.Fault(R"({"operation":"put_indicators","latency_ms":1500})");

  const Status sent = api_->CreateIndicators(Ctx(), MyFeed(), Indicators({"a"}));
  ASSERT_FALSE(sent);
  // No answer was read, so the error is not CyberTrace's. It is logged under the method name
  // instead of an empty message, and there is no exchange to dump.
  EXPECT_EQ(sent.error().As<domain::CTError>(), nullptr) << sent.error().message();
  EXPECT_EQ(log_->WithMessage("create_ct_indicators").size(), 1u);
  EXPECT_TRUE(Dumps().empty());
}

TEST_F(CyberTraceAPITest, AnUnreachableServerReturnsTheTransportErrorUncounted) {
  // Nothing is expected to listen on this port, so the connection is refused at once and the
  // time-out plays no part.
  ASSERT_TRUE(api_->Init(Server("http://127.0.0.1:1")));
  const Status sent = api_->CreateIndicators(Ctx(), MyFeed(), Indicators({"a"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().As<domain::CTError>(), nullptr);
  EXPECT_EQ(log_->WithMessage("create_ct_indicators").size(), 1u);
  // Searches the whole output for this test's initiator, which covers all methods and both metric
  // families.
  EXPECT_EQ(metrics::DefaultRegistry().Render().find("initiator=\"" + Initiator() + "\""),
            std::string::npos)
      << "neither counted nor timed";
  EXPECT_TRUE(Dumps().empty());
}

TEST(CyberTraceSupplierName, OnlyNamesCyberTraceTakesAreAccepted) {
  for (const char* good : {"my-feed", "My_Feed_2", "a"}) {
    EXPECT_TRUE(CheckSupplierName(good)) << good;
  }
  // A supplier name becomes part of the request path. A slash, "..", "?" or "#" would change which
  // resource is addressed, and "%2e%2e" is ".." in encoded form. The dot is refused altogether, so
  // "feed.v2" fails as well.
  for (const char* bad : {"", "a/b", "..", "a?b", "a#b", "my feed", "feed.v2", "%2e%2e", "ä"}) {
    const Status checked = CheckSupplierName(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_NE(checked.error().message().find("Latin letters, digits, '-' and '_'"),
              std::string::npos);
  }
}

TEST(CyberTraceJSON, SupplierBodiesLeaveOutOnlyEmptyTexts) {
  EXPECT_EQ(EncodeSupplier({.Name = "s", .Confidence = 0, .Retention = 0}),
            R"([{"name":"s","confidence":0,"retention":0}])")
      << "CyberTrace requires confidence and retention";
  // Texts that are set appear in a fixed order, here status between name and confidence, and
  // vendor last.
  EXPECT_EQ(
      EncodeSupplier(
          {.Name = "s", .Status = "enabled", .Confidence = 80, .Retention = 5, .Vendor = "v"}),
      R"([{"name":"s","status":"enabled","confidence":80,"retention":5,"vendor":"v"}])");
  EXPECT_EQ(EncodeIndicators({{.ID = "x", .Indicator = "a<b", .Tags = {"t"}}}),
            R"([{"indicator":"a\u003cb","tags":["t"]}])");
}

TEST(CyberTraceJSON, DecodingIgnoresUnknownKeysAndRefusesWrongKinds) {
  auto suppliers = DecodeSuppliers(
      R"([{"name":"a","status":"enabled","confidence":90,"retention":60,"extra":[1]},{"name":null}])");
  ASSERT_TRUE(suppliers) << suppliers.error().message();
  // A null name reads like a missing one, so the second entry becomes a supplier with default
  // values.
  EXPECT_EQ(*suppliers,
            (std::vector<domain::CTSupplier>{
                {.Name = "a", .Status = "enabled", .Confidence = 90, .Retention = 60}, {}}));
  // In turn an object instead of a list, a number as name, a fraction where a whole number is
  // needed, and a list element that is no object.
  for (const char* bad : {R"({"name":"a"})", R"([{"name":7}])", R"([{"confidence":1.5}])", "[1]"}) {
    EXPECT_FALSE(DecodeSuppliers(bad)) << bad;
  }
  auto responses = DecodeResponses(
      R"([{"status":"s","error_indicators":[{"indicator":"v","reason":"r"}]},{"status":"t"}])");
  ASSERT_TRUE(responses);
  // The second entry has no error_indicators, which is accepted; the same key holding an object
  // instead of a list is refused below.
  EXPECT_EQ(responses->size(), 2u);
  EXPECT_EQ((*responses)[0].ErrorIndicators, (std::vector<domain::CTErrorIndicator>{{"v", "r"}}));
  EXPECT_FALSE(DecodeResponses(R"([{"error_indicators":{}}])"));
}

}  // namespace
}  // namespace agent::rest
