/*
 * Exercises Client::Execute over real sockets: what goes out on the wire, what comes back, and
 * when an attempt is repeated. TestServer answers and records requests, DroppingListener accepts
 * connections and yields only transport failures, and a refusing port covers the case with no
 * listener. Options and MustClient build the client, after which each test compares the result of
 * Execute with what the other end saw. The line drawn throughout is that any HTTP answer ends the
 * call, whatever its status, while a transport failure is retried until the retries or the context
 * run out.
 */
#include "transport/rest/client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "test_server.h"
#include "transport/rest/errors.h"
#include "transport/rest/transfer.h"

namespace agent::rest {
namespace {

using namespace std::chrono_literals;
using testing::DroppingListener;
using testing::TestServer;

ClientOptions Options(std::string address) {
  ClientOptions options;
  options.address = std::move(address);
  options.timeout = 5s;
  return options;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Failure therefore
// comes back as null, which the caller has to check before use.
std::shared_ptr<Client> MustClient(ClientOptions options) {
  auto client = NewClient(std::move(options));
  EXPECT_TRUE(client) << (client ? "" : client.error().message());
  return client ? *client : nullptr;
}

void Ok(const httplib::Request&, httplib::Response& res) {
  res.set_content("{}", "application/json");
}

TEST(NewClient, RejectsAnEmptyAddressAndInvalidCredentials) {
  auto empty = NewClient(Options(""));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(ErrInvalidAddress()));

  // Nothing is sent to this address: the bad token already fails in NewClient, before there is a
  // client to make a request.
  auto options = Options("http://127.0.0.1:1");
  options.authentication = TokenAuthentication{"a b c"};
  auto bad_token = NewClient(options);
  ASSERT_FALSE(bad_token);
  EXPECT_EQ(bad_token.error().message(), "invalid token");
}

TEST(Client, StripsTrailingSlashesAndSendsTheFixedHeadersAndQuery) {
  TestServer server(Ok);
  auto client = MustClient(Options(server.Address() + "/api///"));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->BaseAddress(), server.Address() + "/api");

  Request request;
  request.path = "/v2/feeds";
  // Covers an empty value, which must still be sent, and one with a space, an ampersand and an
  // equals sign, which unescaped would arrive as a second parameter named c.
  request.query = {{"fields", "id,updated_at"}, {"indicator_types", ""}, {"from", "a b&c=d"}};
  auto response = client->Execute(Context(), request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->IsJSON());
  EXPECT_EQ(response->body, "{}");

  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/api/v2/feeds");
  EXPECT_EQ(received[0].Header("User-Agent"), "lumo-agent");
  EXPECT_EQ(received[0].Header("Accept"), "application/json");
  // The test server's marker for a header that was not received, so a missing header differs from
  // an empty one.
  EXPECT_EQ(received[0].Header("Authorization"), "<absent>");
  const std::multimap<std::string, std::string> expected_query = {
      {"fields", "id,updated_at"}, {"indicator_types", ""}, {"from", "a b&c=d"}};
  EXPECT_EQ(received[0].params, expected_query);
}

TEST(Client, SendsTheConfiguredCredentials) {
  struct Case {
    const char* why;
    Authentication authentication;
    const char* header;
    const char* value;
  };
  const Case cases[] = {
      {"none", NoAuthentication{}, "Authorization", "<absent>"},
      {"basic", BasicAuthentication{"user", "secret"}, "Authorization", "Basic dXNlcjpzZWNyZXQ="},
      {"bearer", TokenAuthentication{"tok3n"}, "Authorization", "Bearer tok3n"},
      {"scheme and token", TokenAuthentication{"Token tok3n"}, "Authorization", "Token tok3n"},
      {"header", HeaderAuthentication{"x-api-key", "k3y"}, "X-Api-Key", "k3y"},
      {"header without name", HeaderAuthentication{"", "raw"}, "Authorization", "raw"},
  };
  // One server serves all cases. Each case sends a single request and waits for it, so back() is
  // the request of that case.
  TestServer server(Ok);
  for (const auto& c : cases) {
    auto options = Options(server.Address());
    options.authentication = c.authentication;
    auto client = MustClient(options);
    ASSERT_TRUE(client) << c.why;
    Request request;
    request.path = "/auth";
    ASSERT_TRUE(client->Execute(Context(), request)) << c.why;
    EXPECT_EQ(server.Requests().back().Header(c.header), c.value) << c.why;
  }
}

TEST(Client, SendsJSONBodiesWithTheirContentType) {
  TestServer server(Ok);
  auto client = MustClient(Options(server.Address()));
  Request request;
  request.method = "POST";
  request.path = "/events";
  request.SetJSONBody(json::Value(json::Map{{"b", 1}, {"a", "<x>"}}));
  ASSERT_TRUE(client->Execute(Context(), request));

  Request typed;
  typed.method = "PUT";
  typed.path = "/events/1";
  // A content type already set survives SetJSONBody; application/json is only the default, as the
  // first request shows.
  typed.content_type = "application/merge-patch+json";
  // A string is taken as JSON that is already encoded and goes out unchanged, not quoted as a JSON
  // string.
  typed.SetJSONBody(std::string("{\"c\":true}"));
  ASSERT_TRUE(client->Execute(Context(), typed));

  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].body, "{\"a\":\"\\u003cx\\u003e\",\"b\":1}");
  EXPECT_EQ(received[1].method, "PUT");
  EXPECT_EQ(received[1].Header("Content-Type"), "application/merge-patch+json");
  EXPECT_EQ(received[1].body, "{\"c\":true}");
}

TEST(Client, ReturnsErrorStatusesWithoutRetrying) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  auto options = Options(server.Address());
  // With three retries allowed, the single request counted below proves that a 503 was not
  // repeated.
  options.retries = 3;
  auto client = MustClient(options);
  Request request;
  request.path = "/x";
  auto response = client->Execute(Context(), request);
  // Execute succeeds as soon as there is an answer; turning a bad status into an error is left to
  // Call.
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->reason, "Service Unavailable");
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(Client, RetriesTransportFailuresWithGrowingWaitsThenGivesUp) {
  DroppingListener listener;
  auto options = Options(listener.Address());
  options.retries = 3;
  options.retry_timeout = 40ms;
  options.retry_max_timeout = 100ms;
  auto client = MustClient(options);
  Request request;
  request.path = "/x";
  auto response = client->Execute(Context(), request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(IsRetryable(response.error())) << response.error().message();
  EXPECT_TRUE(response.error().message().starts_with("GET \"" + listener.Address() + "/x\": "))
      << response.error().message();

  const auto accepted = listener.Accepted();
  // Must stop the test on a mismatch: four connections give three gaps, and lows has exactly three
  // entries for the loop below.
  ASSERT_EQ(accepted.size(), 4u) << "one attempt and three retries";
  // Lower bounds of the waits: 40ms, then half of 80ms (never below 40ms), then half of the
  // 100ms cap. Upper bounds depend on the machine's load and are checked on RetryWait itself.
  const std::chrono::milliseconds lows[] = {40ms, 40ms, 50ms};
  for (std::size_t i = 1; i < accepted.size(); ++i) {
    EXPECT_GE(accepted[i] - accepted[i - 1], lows[i - 1]) << "before retry " << i;
  }
}

TEST(Client, ErrorTextsHideAPasswordInTheAddress) {
  DroppingListener listener;
  auto client = MustClient(Options("http://agent:pa55word@" + listener.Address().substr(7)));
  Request request;
  request.path = "/x";
  auto response = client->Execute(Context(), request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message().find("pa55word"), std::string::npos)
      << response.error().message();
  // Only the password is masked; the user name stays readable in the error text.
  EXPECT_NE(response.error().message().find("agent:xxxxx@"), std::string::npos)
      << response.error().message();
}

TEST(Client, ARefusedConnectionIsTriedRetriesPlusOneTimes) {
  auto options = Options("http://127.0.0.1:" + std::to_string(testing::RefusingPort()));
  options.retries = 2;
  options.retry_timeout = 1ms;
  options.retry_max_timeout = 2ms;
  auto client = MustClient(options);
  auto sink = std::make_shared<testing::CaptureWriter>();
  const Context ctx = log::WithLogger(Context(), log::Logger(sink, log::Level::Debug));
  Request request;
  request.path = "/x";
  auto response = client->Execute(ctx, request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(IsRetryable(response.error()));
  // A refusing port has no listener that could count attempts, so the debug lines stand in for
  // them: one per retry, none for the first attempt.
  EXPECT_EQ(sink->Lines(log::Level::Debug).size(), 2u) << "two retries after the first attempt";
}

TEST(Client, AnAttemptLongerThanTheTimeoutFails) {
  // Declared before the server, so it is destroyed after it and the handler never reads a dead
  // flag. Atomic because handler and test run on different threads.
  std::atomic<bool> release = false;
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    testing::Eventually([&] { return release.load(); });
    res.set_content("late", "text/plain");
  });
  auto options = Options(server.Address());
  options.timeout = 100ms;
  auto client = MustClient(options);
  Request request;
  request.path = "/slow";
  const auto start = Clock::now();
  auto response = client->Execute(Context(), request);
  // Set before any ASSERT can leave the test, so the handler is let go on every path and need not
  // be waited for when the server is destroyed.
  release = true;
  ASSERT_FALSE(response);
  EXPECT_TRUE(IsRetryable(response.error())) << "a time-out is a transport failure";
  EXPECT_GE(Clock::now() - start, 100ms);
  // Leaves out the first letter so that both "Timed out" and "timed out" match.
  EXPECT_NE(response.error().message().find("imed out"), std::string::npos)
      << response.error().message();
}

TEST(Client, TheContextEndsAnExchangeAndTheWaitBetweenAttempts) {
  std::atomic<bool> release = false;
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    testing::Eventually([&] { return release.load(); });
    res.set_content("late", "text/plain");
  });
  auto client = MustClient(Options(server.Address()));
  Request request;
  request.path = "/slow";
  // Far shorter than the client's own 5s timeout, so it is the context that ends the exchange. The
  // error is then the deadline's and not retryable, unlike the time-out in the previous test.
  auto [ctx, cancel] = WithTimeout(Context(), 100ms);
  auto response = client->Execute(ctx, request);
  release = true;
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Is(ErrDeadlineExceeded())) << response.error().message();
  EXPECT_FALSE(IsRetryable(response.error()));

  DroppingListener listener;
  auto options = Options(listener.Address());
  options.retries = 5;
  // The first wait equals retry_timeout, so the first retry would be an hour away and the 100ms
  // deadline falls within the wait, not within an attempt.
  options.retry_timeout = 1h;
  options.retry_max_timeout = 1h;
  auto waiting = MustClient(options);
  auto [short_ctx, cancel_short] = WithTimeout(Context(), 100ms);
  const auto start = Clock::now();
  auto gave_up = waiting->Execute(short_ctx, request);
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(gave_up.error().Is(ErrDeadlineExceeded())) << gave_up.error().message();
  EXPECT_LT(Clock::now() - start, 1h);
  // One connection means the client gave up while waiting and did not start another attempt.
  EXPECT_EQ(listener.Accepted().size(), 1u);
}

TEST(Client, RefusesBodiesBeyondTheBound) {
  TestServer server([](const httplib::Request& req, httplib::Response& res) {
    // One body is well above the limit of 1000 and the other exactly on it, which shows that the
    // limit itself is still allowed.
    res.set_content(std::string(req.path == "/big" ? 5000 : 1000, 'x'), "text/plain");
  });
  auto options = Options(server.Address());
  options.max_body_bytes = 1000;
  // Allows retries so that the single request seen below shows an oversized body to be final.
  options.retries = 2;
  auto client = MustClient(options);
  Request big;
  big.path = "/big";
  auto response = client->Execute(Context(), big);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(),
            "GET \"" + server.Address() + "/big\": response body exceeds 1000 bytes");
  EXPECT_EQ(server.Requests().size(), 1u) << "not retried";

  Request exact;
  exact.path = "/exact";
  auto fits = client->Execute(Context(), exact);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->body.size(), 1000u);
}

TEST(Client, ReusesOneConnectionForSuccessiveRequests) {
  TestServer server(Ok);
  auto client = MustClient(Options(server.Address()));
  Request request;
  request.path = "/again";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->Execute(Context(), request));
  // From another thread too: the connection pool is shared by every handle of the client.
  std::jthread([&] { ASSERT_TRUE(client->Execute(Context(), request)); }).join();

  const auto received = server.Requests();
  ASSERT_EQ(received.size(), 6u);
  // The remote port is the client's end of the connection. Six requests from the same port
  // therefore came over one connection, the one from the other thread included.
  for (const auto& r : received) EXPECT_EQ(r.remote_port, received[0].remote_port);
}

TEST(Client, ServesConcurrentRequests) {
  TestServer server(Ok);
  auto client = MustClient(Options(server.Address()));
  // Atomic because four threads add to it.
  std::atomic<int> ok = 0;
  {
    // The enclosing block ends the life of the threads: jthread joins on destruction, so both
    // totals below are read after all the work is done, 4 threads times 10 requests making 40.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        Request request;
        request.path = "/parallel";
        // Failures are counted instead of asserted, since an ASSERT would only leave the lambda
        // and not the test.
        for (int i = 0; i < 10; ++i) ok += client->Execute(Context(), request) ? 1 : 0;
      });
    }
  }
  EXPECT_EQ(ok, 40);
  EXPECT_EQ(server.Requests().size(), 40u);
}

TEST(Client, RecordsWhatWasSentWithoutCredentialValues) {
  TestServer server(Ok);
  auto options = Options(server.Address());
  options.authentication = HeaderAuthentication{"X-Api-Key", "very-secret"};
  auto client = MustClient(options);
  Request request;
  request.method = "POST";
  request.path = "/p";
  request.query = {{"q", "1"}};
  // A credential can also come with the request itself, and in lower case; its value must be
  // blanked like the configured one, while X-Trace keeps its value.
  request.headers = {{"authorization", "also-secret"}, {"X-Trace", "t1"}};
  request.SetJSONBody(std::string("{}"));
  auto response = client->Execute(Context(), request);
  ASSERT_TRUE(response);
  const SentRequest& sent = response->request;
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/p?q=1");
  EXPECT_EQ(sent.host, server.Address().substr(7));
  std::map<std::string, std::string> headers;
  // Names are kept as they were given, and this map is case-sensitive, so the lookup below needs
  // the lower-case "authorization".
  for (const auto& h : sent.headers) headers[h.name] = h.value;
  EXPECT_EQ(headers["X-Api-Key"], "");
  EXPECT_EQ(headers["authorization"], "");
  EXPECT_EQ(headers["X-Trace"], "t1");
  // The body "{}" is two bytes long; the record thus holds headers derived from the body as well
  // as those that were set.
  EXPECT_EQ(headers["Content-Length"], "2");
  EXPECT_EQ(server.Requests().back().Header("X-Api-Key"), "very-secret") << "sent, only not kept";
}

}  // namespace
}  // namespace agent::rest
