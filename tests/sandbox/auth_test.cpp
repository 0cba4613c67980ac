#include "sandbox_fixture.h"

namespace agent::sandbox::testing {
namespace {

class AuthTest : public SandboxTest {};

TEST_F(AuthTest, AcceptsOnlyTheConfiguredCredentials) {
  struct Case {
    const char* name;
    Credentials credentials;
    httplib::Headers headers;
    int status;
  };
  const Credentials basic{.basic = Credentials::Basic{"alice", "s3cret:pw"}};
  const Credentials token{.token = "tok-123"};
  const Credentials schemed{.token = "Token tok-123"};
  const Credentials header{.header = Credentials::Header{"X-Api-Key", "k-1"}};
  const Credentials either{.basic = Credentials::Basic{"alice", "pw"}, .token = "tok-123"};
  // base64("alice:s3cret:pw") and base64("alice:wrong")
  const std::string good_basic = "Basic YWxpY2U6czNjcmV0OnB3";
  const std::string bad_basic = "Basic YWxpY2U6d3Jvbmc=";
  const Case cases[] = {
      {"none configured, none sent", {}, {}, 200},
      {"none configured, one sent", {}, {{"Authorization", "Bearer x"}}, 200},
      {"basic", basic, {{"Authorization", good_basic}}, 200},
      {"basic, scheme in lower case",
       basic,
       {{"Authorization", "basic YWxpY2U6czNjcmV0OnB3"}},
       200},
      {"basic, wrong password", basic, {{"Authorization", bad_basic}}, 401},
      {"basic, missing", basic, {}, 401},
      {"token", token, {{"Authorization", "Bearer tok-123"}}, 200},
      {"token, wrong", token, {{"Authorization", "Bearer tok-124"}}, 401},
      {"token, other scheme", token, {{"Authorization", "Token tok-123"}}, 401},
      {"token, bare", token, {{"Authorization", "tok-123"}}, 401},
      {"token with its scheme", schemed, {{"Authorization", "Token tok-123"}}, 200},
      {"token with its scheme, bearer sent", schemed, {{"Authorization", "Bearer tok-123"}}, 401},
      {"header", header, {{"x-api-key", "k-1"}}, 200},
      {"header, wrong value", header, {{"X-Api-Key", "k-2"}}, 401},
      {"header, other header", header, {{"Authorization", "k-1"}}, 401},
      {"either, token", either, {{"Authorization", "Bearer tok-123"}}, 200},
      {"either, neither", either, {{"Authorization", "Bearer nope"}}, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SandboxOptions options = WithData(5);
    options.credentials = c.credentials;
    StartSandbox(options);
    for (const char* path : {"/api/v2/feeds?limit=1", "/api/v2/feeds/tree",
                             "/api/v1/collections/domains-categories/plain?limit=1"}) {
      const json::Value body = GetJson(path, c.status, c.headers);
      if (c.status == 401) {
        EXPECT_EQ(json::Encode(body), R"({"message":"Unauthorized","status":401})") << path;
      }
    }
    sandbox_.reset();
  }
}

TEST_F(AuthTest, ControlEndpointNeedsNoCredentials) {
  SandboxOptions options = WithData(5);
  options.credentials.token = "tok";
  StartSandbox(options);
  GetJson("/api/v2/feeds?limit=1", 401);
  const json::Value stats = Control("GET", "/_control/stats");
  EXPECT_EQ(Number(*stats.Find("statuses")->Find("/api/v2/feeds"), "401"), 1);
}

TEST(CredentialFlagsTest, ParsesAndRejects) {
  const Result<Credentials::Basic> basic = ParseBasic("bob:pa:ss");
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->user, "bob");
  EXPECT_EQ(basic->password, "pa:ss");
  for (const char* bad : {"bob", ":pw", "bob:", ""}) EXPECT_FALSE(ParseBasic(bad)) << bad;

  const Result<Credentials::Header> named = ParseHeader("X-Key:v:1");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "X-Key");
  EXPECT_EQ(named->value, "v:1");
  const Result<Credentials::Header> unnamed = ParseHeader(":Token abc");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "Authorization");
  for (const char* bad : {"X-Key", "X-Key:", ""}) EXPECT_FALSE(ParseHeader(bad)) << bad;
}

}  // namespace
}  // namespace agent::sandbox::testing
