/*
 * Runs a real metrics server on a free local port and reads it over HTTP. The fixture fills a
 * registry with one counter, starts the server on it and shuts it down after each test, unless the
 * test has already done so. The tests cover the text output, the path match, a port in use and the
 * end of service.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>

#include "runtime/servers/servers.h"
#include "support/process.h"

namespace agent::runtime {
namespace {

using namespace std::chrono_literals;

class MetricsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto errors = registry_.NewCounterVec("api_errors_total", "Count failed api requests",
                                          {"api", "initiator", "method", "code", "error"});
    ASSERT_TRUE(errors);
    // Values follow the order of the label names above. The quote in the second and the line break
    // in the last are there because the text format must escape both.
    auto series = (*errors)->With({"nad_api", "nad \"a\"", "create_list", "500", "boom\nline"});
    ASSERT_TRUE(series);
    (*series)->Inc();
    auto server = NewMetricsServer({.host = "127.0.0.1", .port = 0, .path = "/metrics"}, registry_);
    ASSERT_TRUE(server) << server.error().message();
    // Stored before Start, so TearDown still shuts the server down if starting fails.
    server_ = std::move(*server);
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    // Null when SetUp stopped before storing a server, or when the test released it itself.
    if (server_) {
      auto [ctx, cancel] = WithTimeout(Context(), 10s);
      EXPECT_TRUE(server_->Shutdown(ctx));
    }
  }

  httplib::Client Client() const { return httplib::Client("127.0.0.1", server_->Port()); }

  // Declared before server_ and so destroyed after it: the registry outlives the server built on
  // it.
  metrics::Registry registry_;
  std::unique_ptr<Server> server_;
};

TEST_F(MetricsServerTest, ServesTheRegistryInTheTextFormatAtItsPath) {
  auto res = Client().Get("/metrics");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(res->body.find("# TYPE api_errors_total counter"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find(R"(initiator="nad \"a\"")"), std::string::npos) << res->body;

  // The exposition must be what Prometheus itself accepts.
  testing::TempDir dir;
  const auto body_file = dir.path() / "metrics.txt";
  std::ofstream(body_file) << res->body;
  // Both output streams go to one file, which becomes the failure text. The check needs promtool
  // on the PATH; without it the shell's non-zero exit fails the test.
  const std::string command = fmt::format("promtool check metrics < '{}' > '{}' 2>&1",
                                          body_file.string(), (dir.path() / "out").string());
  EXPECT_EQ(std::system(command.c_str()), 0) << testing::ReadFile(dir.path() / "out");
}

TEST_F(MetricsServerTest, AnswersNotFoundElsewhere) {
  // /metrics/extra and /metricsx both begin with the served path, so a mere prefix match would
  // fail here.
  for (const char* path : {"/", "/metrics/extra", "/metricsx", "/other"}) {
    auto res = Client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(MetricsServerTest, ABusyPortIsAStartError) {
  auto second = NewMetricsServer({.host = "127.0.0.1", .port = server_->Port(), .path = "/metrics"},
                                 registry_);
  ASSERT_TRUE(second);
  auto started = (*second)->Start();
  ASSERT_FALSE(started);
  EXPECT_TRUE(
      started.error().message().starts_with(fmt::format("listen on 127.0.0.1:{}", server_->Port())))
      << started.error().message();
}

TEST_F(MetricsServerTest, StopsServingAfterShutdown) {
  // Read now, because server_ is gone by the time the client needs the port.
  const auto port = server_->Port();
  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  ASSERT_TRUE(server_->Shutdown(ctx));
  // Leaves server_ null, which makes TearDown skip a second shutdown.
  server_.reset();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  EXPECT_FALSE(client.Get("/metrics"));
}

}  // namespace
}  // namespace agent::runtime
