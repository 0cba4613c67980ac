/*
 * Runs Call against a local HTTP server and checks what the caller, the log, the metrics and the
 * dump directory see for different answers. The fixture's Serve starts the server and builds a
 * client for it, Ctx supplies a context that logs to the capture writer, and FeedsMethod plays a
 * typical API method on top of Call. Metrics land in the shared default registry, so the test name
 * serves as initiator label to keep tests apart. A test that needs a client must call Serve or
 * build one before its first request.
 */
#include "transport/rest/call.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "domain/errors.h"
#include "json/json.h"
#include "test_server.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"
#include "transport/rest/api_error.h"
#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

/// The value of one series of the default registry, if present.
std::optional<double> Sample(const std::string& series) {
  // The added newline lets the first line of the text match the same pattern as the others.
  // Searching for newline, series and space finds the series as a whole, not as the tail or the
  // start of a longer one.
  const std::string text = "\n" + metrics::DefaultRegistry().Render();
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  // The 2 skips the newline and the space around the series. For a series "a" found at 0 in "\na
  // 1", the number starts at index 3; stod then stops at the end of that line.
  return std::stod(text.substr(at + series.size() + 2));
}

/// A stand-in API method: GET /api/v2/feeds decoded as a JSON list, platform errors.
struct FeedsMethod {
  // Null until a test sets it, which GetFeeds passes on as a null pointer; the test without a
  // client relies on that.
  std::shared_ptr<Client> client;
  // Length of the last list decoded. It stays as it was when the decoder is skipped or fails, so
  // tests read 0 as "never decoded".
  std::size_t decoded = 0;

  Result<Response> GetFeeds(const Context& ctx) {
    Request request;
    request.path = "/api/v2/feeds";
    Decoders decoders{
        .decode = [this](const Response& response) -> Status {
          AGENT_TRY_ASSIGN(auto value, json::Parse(response.body));
          if (!value.IsList()) return Err(Errorf("decode feeds: expected a list"));
          decoded = value.AsList()->size();
          return {};
        },
        .error = PlatformError,
    };
    // The two labels come back in the log fields, the metric labels and the start of the dump's
    // file name, so the expectations below repeat them literally.
    return Call(ctx, client.get(), {"feeds_api", "get_feeds"}, request, decoders);
  }
};

class CallTest : public ::testing::Test {
 protected:
  // Replaces server and client together, since a new server has its own address. A failed ASSERT
  // leaves only this helper, not the test that called it, and api_ then keeps its former client.
  void Serve(TestServer::Handler handler) {
    server_ = std::make_unique<TestServer>(std::move(handler));
    ClientOptions options;
    options.address = server_->Address() + "/";
    options.authentication = TokenAuthentication{"Bearer top-secret-token"};
    options.dump_dir = dumps_.Path();
    // Gives the single-request checks their force: if an answer were retried, the server would see
    // up to three requests.
    options.retries = 2;
    auto client = NewClient(options);
    ASSERT_TRUE(client);
    api_.client = *client;
  }
  /// A context with this test's own initiator, so metric series do not mix between tests.
  Context Ctx() const {
    // Read at each call, as are sink_ and the logger built from it, so a context made after a test
    // swaps sink_ logs to the new writer.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return metrics::WithInitiator(log::WithLogger(Context(), log::Logger(sink_, log::Level::Debug)),
                                  info->name());
  }
  std::string Initiator() const {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Members are destroyed in reverse order, so api_ lets go of its client before the server stops
  // and before the dump directory goes.
  testing::TempDir dumps_;
  std::shared_ptr<testing::CaptureWriter> sink_ = std::make_shared<testing::CaptureWriter>();
  std::unique_ptr<TestServer> server_;
  FeedsMethod api_;
};

TEST_F(CallTest, ANotFoundPageIsLoggedCountedDumpedAndNotRetried) {
  Serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body>nothing here</body></html>", "text/html");
  });
  auto result = api_.GetFeeds(Ctx());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "404 Not Found");
  ASSERT_NE(result.error().As<domain::APIError>(), nullptr);
  EXPECT_EQ(result.error().As<domain::APIError>()->Status, 404);
  EXPECT_EQ(server_->Requests().size(), 1u);

  const auto errors = sink_->Lines(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  // A failure that came as an HTTP answer has an empty message and says everything in its fields;
  // transport and decoding failures carry the method label as message instead.
  EXPECT_EQ(errors[0].message, "");
  EXPECT_EQ(errors[0].fields.at("api"), "feeds_api");
  EXPECT_EQ(errors[0].fields.at("method"), "get_feeds");
  EXPECT_EQ(errors[0].fields.at("error"), "404 Not Found");

  // The series is matched as text, so the order of the labels matters as much as their values.
  EXPECT_EQ(Sample("api_errors_total{api=\"feeds_api\",initiator=\"" + Initiator() +
                   "\",method=\"get_feeds\",code=\"404\",error=\"404 Not Found\"}"),
            1);

  // Polling keeps the test independent of whether the dump is written before or after GetFeeds
  // returns.
  ASSERT_TRUE(testing::Eventually([&] { return dumps_.Files().size() == 1; }));
  const auto file = dumps_.Files()[0];
  EXPECT_TRUE(file.filename().string().starts_with("feeds_api.get_feeds.")) << file;
  std::string text;
  // The file can be seen while still being written, so it is read afresh until the blank line that
  // closes a dump is there; assign drops what the previous try read.
  ASSERT_TRUE(testing::Eventually([&] {
    std::ifstream in(file);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return text.ends_with("\n\n");
  }));
  EXPECT_TRUE(text.starts_with("REQUEST:\n\nGET /api/v2/feeds HTTP/1.1\r\n")) << text;
  // The header keeps its name and loses its value, so a dump still shows that credentials were
  // sent.
  EXPECT_NE(text.find("\nAuthorization: \r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("top-secret-token"), std::string::npos) << "no credential on disk";
  EXPECT_NE(text.find("RESPONSE:\n\nHTTP/1.1 404 Not Found\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("<html><body>nothing here</body></html>\n\n"), std::string::npos);
}

TEST_F(CallTest, AJSONErrorBodyBecomesTheServicesErrorRecord) {
  Serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 400;
    res.set_content(R"({"status":400,"message":"bad limit","params":{"limit":"5000"}})",
                    "application/json; charset=utf-8");
  });
  auto result = api_.GetFeeds(Ctx());
  ASSERT_FALSE(result);
  // Built from the status and the body's message field. The HTML page in the previous test has no
  // such field, and its error falls back to the status line, "404 Not Found".
  EXPECT_EQ(result.error().message(), "400 bad limit");
  const auto* record = result.error().As<domain::APIError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Params.at("limit"), "5000");
  EXPECT_EQ(api_.decoded, 0u) << "error bodies never reach the result decoder";
}

TEST_F(CallTest, SuccessRecordsTheResponseTimeAndDecodesTheJSONBody) {
  Serve([&](const httplib::Request&, httplib::Response& res) {
    res.set_content("[{},{},{}]", "application/json");
  });
  auto first = api_.GetFeeds(Ctx());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(api_.decoded, 3u);
  const std::string series = "api_requests_duration{api=\"feeds_api\",initiator=\"" + Initiator() +
                             "\",method=\"get_feeds\"}";
  // The test makes one call under its own initiator, so the series holds exactly this response's
  // time and can be compared without a tolerance.
  EXPECT_EQ(Sample(series), static_cast<double>(first->time.count()));
  EXPECT_GT(first->time, 0ns);
  EXPECT_TRUE(sink_->Lines(log::Level::Error).empty());
  EXPECT_TRUE(dumps_.Files().empty());
}

// A method that decodes a body cannot use an answer without one, whatever its status below 400:
// a redirect (never followed, so the credentials never travel to an address nobody configured),
// a 204, a proxy's HTML page or a body of no media type. Each is a failure the operator must
// see: logged, counted, dumped, and never retried.
TEST_F(CallTest, AnswersBelow400WithoutTheExpectedJSONFailLikeErrorStatuses) {
  struct Case {
    const char* name;
    int status;
    const char* content_type;
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"found", 302, "text/html", "<a href=/login>moved</a>",
       "302 Found: redirects are not followed"},
      {"moved permanently", 301, "", "", "301 Moved Permanently: redirects are not followed"},
      {"temporary redirect", 307, "", "", "307 Temporary Redirect: redirects are not followed"},
      {"not modified", 304, "", "", "304 Not Modified: redirects are not followed"},
      {"no content", 204, "", "", "204 No Content: the answer is not JSON (no media type)"},
      {"html", 200, "text/html; charset=utf-8", "<html>login</html>",
       "200 OK: the answer is not JSON (text/html)"},
      {"plain text", 200, "text/plain", "[]", "200 OK: the answer is not JSON (text/plain)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_ = std::make_shared<testing::CaptureWriter>();
    // Cases share the dump directory, so the old file has to go before "exactly one dump" can mean
    // this case's. The wait that ends each case ensures its dump exists by the time this removal
    // runs.
    for (const auto& dump : dumps_.Files()) std::filesystem::remove(dump);
    Serve([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.status >= 300) res.set_header("Location", "https://elsewhere.example/login?ticket=x");
      // An empty content type sends neither body nor media type, which is the case reported as "no
      // media type".
      if (*c.content_type != '\0') res.set_content(c.body, c.content_type);
    });
    auto result = api_.GetFeeds(Ctx());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    ASSERT_NE(result.error().As<UnexpectedAnswer>(), nullptr);
    EXPECT_EQ(result.error().As<UnexpectedAnswer>()->status, c.status);
    // api_ is not reset between cases, so this also holds for the cases already run.
    EXPECT_EQ(api_.decoded, 0u);
    // Serve made a new server for this case, so the count starts from zero each time.
    EXPECT_EQ(server_->Requests().size(), 1u) << "an answer is never retried";
    EXPECT_EQ(server_->Requests()[0].path, "/api/v2/feeds") << "a redirect is not followed";

    const auto errors = sink_->Lines(log::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].fields.at("method"), "get_feeds");
    EXPECT_EQ(errors[0].fields.at("error"), c.error);
    if (c.status >= 300) {
      // The query string is cut from the logged address: the ticket sent in the Location header
      // must not reach the log.
      EXPECT_EQ(errors[0].fields.at("location"), "https://elsewhere.example/login");
    }
    // Doubled braces are fmt's escape for literal ones. All cases share one initiator, but status
    // and error text differ between them, so each case has its own series with the value 1.
    EXPECT_EQ(Sample(fmt::format("api_errors_total{{api=\"feeds_api\",initiator=\"{}\","
                                 "method=\"get_feeds\",code=\"{}\",error=\"{}\"}}",
                                 Initiator(), c.status, c.error)),
              1);
    ASSERT_TRUE(testing::Eventually([&] { return dumps_.Files().size() == 1; }));
  }
}

// A method that decodes nothing takes any success answer but a web page, which a proxy or a login
// page sends in the service's place.
TEST_F(CallTest, AMethodThatDecodesNothingTakesAnySuccessAnswerButAWebPage) {
  struct Case {
    int status;
    const char* content_type;
    const char* body;
    const char* error;  // empty: taken
  };
  const Case cases[] = {
      {204, "", "", ""},
      {200, "application/json", "{}", ""},
      {201, "text/plain", "Created", ""},
      {200, "text/html; charset=utf-8", "<html>sign in</html>",
       "200 OK: the answer is a web page (text/html), not the service's"},
      {201, "application/xhtml+xml", "<html/>",
       "201 Created: the answer is a web page (application/xhtml+xml), not the service's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    sink_ = std::make_shared<testing::CaptureWriter>();
    Serve([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (*c.content_type != '\0') res.set_content(c.body, c.content_type);
    });
    Request request;
    request.path = "/api/v2/replists/dynamic/key/_bulk";
    // Leaving decode unset is what marks a method that needs no body, so a 204 or plain text
    // passes here although GetFeeds refuses both.
    auto result = Call(Ctx(), api_.client.get(), {"nad_api", "bulk"}, request,
                       Decoders{.error = PlatformError});
    if (*c.error == '\0') {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_EQ(result->status, c.status);
      EXPECT_TRUE(sink_->Lines(log::Level::Error).empty());
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    ASSERT_NE(result.error().As<UnexpectedAnswer>(), nullptr);
    EXPECT_EQ(sink_->Lines(log::Level::Error).size(), 1u);
  }
}

TEST_F(CallTest, AnUndecodableSuccessBodyFailsTheCallWithoutCountOrDump) {
  Serve([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"not":"a list"})", "application/json");
  });
  auto result = api_.GetFeeds(Ctx());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "decode feeds: expected a list");
  EXPECT_EQ(server_->Requests().size(), 1u) << "decoding failures are not retried";
  const auto errors = sink_->Lines(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "get_feeds");
  // The initiator label appears nowhere in the registry, so neither an error count nor a response
  // time was recorded for this call.
  EXPECT_EQ(metrics::DefaultRegistry().Render().find("initiator=\"" + Initiator() + "\""),
            std::string::npos);
}

// Builds its own client instead of calling Serve, because nothing may listen on the port. The 1ms
// retry wait keeps the repeated attempts short.
TEST_F(CallTest, ATransportFailureIsLoggedWithTheMethodLabelAndNotDumped) {
  ClientOptions options;
  options.address = "http://127.0.0.1:" + std::to_string(testing::RefusingPort());
  options.retries = 2;
  options.retry_timeout = 1ms;
  options.dump_dir = dumps_.Path();
  api_.client = *NewClient(options);
  auto result = api_.GetFeeds(Ctx());
  ASSERT_FALSE(result);
  const auto errors = sink_->Lines(log::Level::Error);
  // Two retries follow the first attempt, yet only the final failure is logged as an error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "get_feeds");
  EXPECT_EQ(errors[0].fields.at("error"), result.error().message());
  EXPECT_TRUE(dumps_.Files().empty());
}

// A remote's known answers (a list that already exists, an event that is not there, a partial
// refusal) are outcomes for the caller to act on, not failures to log, count and dump; every
// other answer of the same method still is.
TEST_F(CallTest, ExpectedOutcomesReturnTheirTypedErrorsWithoutLogCountOrDump) {
  // Static storage lets the captureless lambda below name it.
  static const Error kExists("list already exists");
  // Shows that a caller can carry its own type through Error and get it back with As; Error()
  // supplies the text.
  struct Refused {
    std::string body;
    std::string Error() const { return "partial refusal"; }
  };
  // Written by the test and read by the handler on the server's thread, hence atomic.
  std::atomic<int> status = 409;
  Serve([&](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content(status == 202 ? R"([{"value":"1.2.3.4"}])" : R"({"message":"nope"})",
                    "application/json");
  });
  Decoders decoders{
      .decode = [](const Response&) -> Status { return Err("a classified answer was decoded"); },
      .error = PlatformError,
      .expected = [](const Response& response) -> std::optional<Error> {
        if (response.status == 409) return kExists;
        if (response.status == 202) return Error::From(Refused{response.body});
        // No value means "not one of mine" and hands the answer to the usual handling, as the 500
        // below shows.
        return std::nullopt;
      },
  };
  Request request;
  request.path = "/api/v2/replists";
  auto call = [&] {
    return Call(Ctx(), api_.client.get(), {"nad_api", "create"}, request, decoders);
  };

  auto exists = call();
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().Is(kExists));
  status = 202;
  auto partial = call();
  ASSERT_FALSE(partial);
  ASSERT_NE(partial.error().As<Refused>(), nullptr);
  EXPECT_EQ(partial.error().As<Refused>()->body, R"([{"value":"1.2.3.4"}])");
  EXPECT_TRUE(sink_->Lines(log::Level::Error).empty());
  EXPECT_EQ(metrics::DefaultRegistry().Render().find("initiator=\"" + Initiator() + "\""),
            std::string::npos);

  status = 500;
  auto failed = call();
  ASSERT_FALSE(failed);
  EXPECT_EQ(sink_->Lines(log::Level::Error).size(), 1u) << "an unexpected status is still logged";
  ASSERT_TRUE(testing::Eventually([&] { return dumps_.Files().size() == 1; }));
}

TEST_F(CallTest, WithoutAClientEveryCallIsNotInitialized) {
  auto result = api_.GetFeeds(Ctx());
  ASSERT_FALSE(result);
  // Serve was not called, so Call gets a null client; it reports this as an ordinary error and
  // logs it once.
  EXPECT_TRUE(result.error().Is(ErrNotInitialized()));
  const auto errors = sink_->Lines(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "");
  EXPECT_EQ(errors[0].fields.at("error"), "api not initialized");
}

TEST_F(CallTest, EachCallAddsAnEventToALiveTraceOnly) {
  Serve([](const httplib::Request&, httplib::Response& res) {
    res.set_content("[]", "application/json");
  });
  auto trace = tracer::Trace::Named(Ctx(), "generators.FeedsAPIGenerator.Run");
  // The trace travels in the context, so the calls need nothing but this one to find it. The outer
  // Ctx() supplies the logger that receives the trace's line.
  const Context traced = trace.Set(Ctx());
  ASSERT_TRUE(api_.GetFeeds(traced));
  ASSERT_TRUE(api_.GetFeeds(traced));
  trace.Done();
  // Done has already ended the trace, so this call must add no event and no second line to the one
  // checked below.
  ASSERT_TRUE(api_.GetFeeds(traced)) << "a finished trace does not stop the call";

  const auto lines = sink_->Lines(log::Level::Debug);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].fields.size(), 2u) << "one key per distinct name";
  // FeedsMethod never spells this name out; it mirrors the namespace, struct and method as written
  // above, so renaming any of them calls for a look at this check.
  EXPECT_EQ(lines[0].fields.count("rest.FeedsMethod.GetFeeds"), 1u);
}

}  // namespace
}  // namespace agent::rest
