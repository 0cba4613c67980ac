/*
 * Feeds server configurations to ClientOptionsOf and compares the transport options that come
 * back, setting by setting. Durations given as a number with a unit become chrono values, and each
 * kind of credentials becomes its own authentication alternative.
 */
#include "components/client_options.h"

#include <gtest/gtest.h>

namespace agent::components {
namespace {

using namespace std::chrono_literals;

TEST(ClientOptionsOf, CarriesEverySettingOfTheServer) {
  config::ServerCfg server;
  server.credentials = config::HeaderAuth{"X-Key", "v"};
  server.address = "https://ti.example/";
  // 1.5 min must come out as 90 s; dropping the fraction before converting the unit would give 60
  // s.
  server.timeout = {1.5, "min"};
  server.retries = 4;
  server.retryTimeout = {250, "ms"};
  // A negative maximum is passed on unchanged as -1 s, unlike a negative retry count, which
  // becomes 0.
  server.retryMaxTimeout = {-1, "s"};
  server.insecureSkipVerify = true;

  const rest::ClientOptions options = ClientOptionsOf(server);
  EXPECT_EQ(options.address, "https://ti.example/");
  ASSERT_TRUE(std::holds_alternative<rest::HeaderAuthentication>(options.authentication));
  EXPECT_EQ(std::get<rest::HeaderAuthentication>(options.authentication).name, "X-Key");
  EXPECT_EQ(std::get<rest::HeaderAuthentication>(options.authentication).value, "v");
  EXPECT_EQ(options.timeout, 90s);
  EXPECT_EQ(options.retries, 4);
  EXPECT_EQ(options.retry_timeout, 250ms);
  EXPECT_EQ(options.retry_max_timeout, -1s);
  EXPECT_TRUE(options.insecure_skip_verify);
  EXPECT_EQ(options.dump_dir, "workdir/dump");

  server.retries = -3;
  EXPECT_EQ(ClientOptionsOf(server).retries, 0) << "a negative count means no retry";
}

// Each kind of configured credentials becomes the transport's own, with every text as given.
TEST(ClientOptionsOf, CarriesEachKindOfCredentials) {
  const config::ServerCfg none{.credentials = config::NoAuth{}};
  EXPECT_TRUE(std::holds_alternative<rest::NoAuthentication>(ClientOptionsOf(none).authentication));

  // The colon inside the password checks that name and password stay two separate texts and are
  // not joined and split again.
  const config::ServerCfg basic{.credentials = config::BasicAuth{"user", "pa:ss"}};
  const auto user = ClientOptionsOf(basic).authentication;
  ASSERT_TRUE(std::holds_alternative<rest::BasicAuthentication>(user));
  EXPECT_EQ(std::get<rest::BasicAuthentication>(user).username, "user");
  EXPECT_EQ(std::get<rest::BasicAuthentication>(user).password, "pa:ss");

  // The token's own prefix and space must survive, with nothing added or cut.
  const config::ServerCfg jwt{.credentials = config::JwtAuth{"Token xyz"}};
  const auto token = ClientOptionsOf(jwt).authentication;
  ASSERT_TRUE(std::holds_alternative<rest::TokenAuthentication>(token));
  EXPECT_EQ(std::get<rest::TokenAuthentication>(token).token, "Token xyz");
}

}  // namespace
}  // namespace agent::components
