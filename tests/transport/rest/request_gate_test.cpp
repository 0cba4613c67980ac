#include "transport/rest/request_gate.h"

#include <gtest/gtest.h>

#include "test_server.h"
#include "transport/rest/client.h"

namespace agent::rest {
namespace {

using testing::TestServer;

// A configuration check initialises components whose Init might reach their server: while the
// gate is held nothing leaves the process, and what was attempted is known, without credentials.
TEST(RefuseRequests, NothingIsSentWhileHeldAndEveryAttemptIsNoted) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  ClientOptions options;
  options.address = "http://agent:pa55word@" + server.Address().substr(7);
  options.authentication = TokenAuthentication{"jwt-secret"};
  auto client = NewClient(options);
  ASSERT_TRUE(client) << client.error().message();
  Request remove;
  remove.method = "DELETE";
  remove.path = "/api/1.1/suppliers/feed";

  {
    const RefuseRequests refuse;
    auto refused = (*client)->Execute(Context(), remove);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrRequestsRefused())) << refused.error().message();
    ASSERT_EQ(refuse.Refused().size(), 1u);
    const std::string noted = refuse.Refused()[0];
    EXPECT_EQ(noted.rfind("DELETE http://agent:xxxxx@127.0.0.1:", 0), 0u) << noted;
    EXPECT_EQ(noted.find("pa55word"), std::string::npos);
    EXPECT_EQ(noted.find("jwt-secret"), std::string::npos);
  }
  EXPECT_TRUE(server.Requests().empty());

  auto sent = (*client)->Execute(Context(), remove);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(server.Requests().size(), 1u) << "released, requests go out again";
}

}  // namespace
}  // namespace agent::rest
