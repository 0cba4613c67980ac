/*
 * Checks that the domains service combines a REST client built from its options with a state
 * repository handed to it. State goes through a real SQLite file in a temporary directory and
 * pages come from a local HTTP server. Construction must fail with the client's own error.
 */
#include "service/domains_service.h"

#include <gtest/gtest.h>

#include "repository/database.h"
#include "repository/state_repos.h"
#include "support/process.h"
#include "transport/rest/test_server.h"

namespace agent::service {
namespace {

TEST(DomainsService, JoinsItsOwnAPIClientAndTheDownloadState) {
  rest::testing::TestServer server([](const httplib::Request& req, httplib::Response& res) {
    // Echoes the requested updated_at with a 1 appended, so a request from 7 yields 71 and proves
    // that the parameter reached the server.
    res.set_content(
        R"([{"fqdn":"a.example","updated_at":)" + req.get_param_value("updated_at") + "1}]",
        "application/json");
  });
  testing::TempDir dir;
  auto db = repository::NewSQLiteDB((dir.path() / "db.sqlite").string());
  ASSERT_TRUE(db);
  auto state = repository::NewDomainsState(*db);
  ASSERT_TRUE(state);
  DomainsAPIOptions api;
  api.client.address = server.Address();
  auto built = NewDomainsService(api, *state);
  ASSERT_TRUE(built) << built.error().message();
  const auto& service = *built;

  auto initial = service->GetState(Context());
  ASSERT_TRUE(initial);
  // A new database holds no saved state, which reads as the default one, not as an error.
  EXPECT_EQ(*initial, domain::DomainsState{});
  ASSERT_TRUE(service->UpdateState(Context(), {.From = 7, .Error = "e"}));
  EXPECT_EQ(service->GetState(Context())->From, 7);

  auto page = service->RequestDomains(Context(), 7, 1000);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 1U);
  EXPECT_EQ(page->front().UpdatedAt, 71U);
}

// The service builds its client from its options, so what the client refuses fails the service.
TEST(DomainsService, FailsAsItsClientDoes) {
  DomainsAPIOptions api;
  api.client.address = "http://127.0.0.1:1";
  api.direction = "SIDEWAYS";
  // The null state is never reached, because building the client fails first.
  auto sideways = NewDomainsService(api, nullptr);
  ASSERT_FALSE(sideways);
  EXPECT_EQ(sideways.error().message(), "invalid domain.SortingDirection value: 'SIDEWAYS'");
  // Made valid again so that the empty address is the only fault left.
  api.direction = "DESC";
  api.client.address = "";
  auto nowhere = NewDomainsService(api, nullptr);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().message(), "invalid api address");
}

}  // namespace
}  // namespace agent::service
