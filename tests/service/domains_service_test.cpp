#include "service/domains_service.h"

#include <gtest/gtest.h>

#include "repository/database.h"
#include "repository/state_repos.h"
#include "support/process.h"
#include "transport/rest/test_server.h"

namespace agent::service {
namespace {

TEST(DomainsService, JoinsTheAPIAndTheDownloadState) {
  rest::testing::TestServer server([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        R"([{"fqdn":"a.example","updated_at":)" + req.get_param_value("updated_at") + "1}]",
        "application/json");
  });
  testing::TempDir dir;
  auto db = repository::NewSQLiteDB((dir.path() / "db.sqlite").string());
  ASSERT_TRUE(db);
  auto state = repository::NewDomainsState(*db);
  ASSERT_TRUE(state);
  auto api = rest::NewDomainsAPI();
  auto service = NewDomainsService(api, *state);
  EXPECT_EQ(&service->GetAPI(), api.get());
  config::ServerCfg cfg;
  cfg.address = server.Address();
  ASSERT_TRUE(service->GetAPI().Init(cfg, {}));

  auto initial = service->GetState(Context());
  ASSERT_TRUE(initial);
  EXPECT_EQ(*initial, domain::DomainsState{});
  ASSERT_TRUE(service->UpdateState(Context(), {.From = 7, .Error = "e"}));
  EXPECT_EQ(service->GetState(Context())->From, 7);

  auto page = service->RequestDomains(Context(), 7, 1000);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 1U);
  EXPECT_EQ(page->front().UpdatedAt, 71U);
}

}  // namespace
}  // namespace agent::service
