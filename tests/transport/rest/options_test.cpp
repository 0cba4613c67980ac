#include "transport/rest/options.h"

#include <gtest/gtest.h>

namespace agent::rest {
namespace {

using namespace std::chrono_literals;

TEST(OptionsFromServerCfg, CarriesEverySettingOfTheServer) {
  config::ServerCfg server;
  server.credentials = config::HeaderAuth{"X-Key", "v"};
  server.address = "https://ti.example/";
  server.timeout = {1.5, "min"};
  server.retries = 4;
  server.retryTimeout = {250, "ms"};
  server.retryMaxTimeout = {-1, "s"};
  server.insecureSkipVerify = true;

  const ClientOptions options = OptionsFromServerCfg(server);
  EXPECT_EQ(options.address, "https://ti.example/");
  ASSERT_TRUE(std::holds_alternative<config::HeaderAuth>(options.credentials));
  EXPECT_EQ(std::get<config::HeaderAuth>(options.credentials).value, "v");
  EXPECT_EQ(options.timeout, 90s);
  EXPECT_EQ(options.retries, 4);
  EXPECT_EQ(options.retry_timeout, 250ms);
  EXPECT_EQ(options.retry_max_timeout, -1s);
  EXPECT_TRUE(options.insecure_skip_verify);
  EXPECT_EQ(options.dump_dir, "workdir/dump");

  server.retries = -3;
  EXPECT_EQ(OptionsFromServerCfg(server).retries, 0) << "a negative count means no retry";
}

}  // namespace
}  // namespace agent::rest
