// Answers that are not what the agent asked for: a redirect, a 204 or a proxy's HTML page where
// the catalogue or a page of indicators was expected.

#include <algorithm>

#include "hostile_fixture.h"

namespace agent::testing {
namespace {

// A catalogue answer that is no catalogue must never look like a changed catalogue: that would
// drop every stored indicator, every cursor and every failure record, and download everything
// again.
TEST_F(HostileE2E, CatalogueAnswersThatAreNoCatalogueNeverResetTheStore) {
  constexpr int kIndicators = 300;
  StartSandbox(kIndicators);
  StartAgent();
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr();
  // A failure row of a target that does not exist: it stays exactly as long as the tables do.
  Db().Exec(
      "INSERT INTO sink_errors (feed_id, name, sent, error_date, error_msg) "
      "VALUES ('00000000-0000-4000-8000-000000000000', 'marker', 0, 0, 'marker')");

  Control("POST", "/_control/faults",
          R"([{"kind": "redirect", "path": "/api/v2/feeds/tree", "count": 1},
              {"kind": "no_content", "path": "/api/v2/feeds/tree", "count": 1},
              {"kind": "html", "path": "/api/v2/feeds/tree", "count": 1},
              {"kind": "reply", "path": "/api/v2/feeds/tree", "count": 1, "body": "[]"}])");
  ASSERT_TRUE(WaitWhileRunning([&] {
    return Control("GET", "/_control/faults").find("\"rules\":[]") != std::string::npos;
  })) << "every fault was met";
  // One more whole run after the last fault.
  const std::size_t runs = TimesLogged("no feeds received from api");
  ASSERT_TRUE(WaitWhileRunning([&] { return TimesLogged("no feeds received from api") > runs; }));

  EXPECT_EQ(Db().One("SELECT count(*) FROM sink_errors WHERE name = 'marker'"), "1")
      << "the indicator tables were dropped";
  EXPECT_EQ(Stored(), kIndicators);
  const auto delivered = Delivered();
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kIndicators));
  EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                          [](const auto& row) { return row.second > 1; }),
            0)
      << "indicators delivered again";
  for (const char* error : {"302 Found: redirects are not followed",
                            "204 No Content: the answer is not JSON (no media type)",
                            "200 OK: the answer is not JSON (text/html)",
                            "decode feeds tree: expected a JSON object"}) {
    EXPECT_TRUE(Logged(error)) << error;
  }
  // Each failed check was recorded in the download state; the last one stays.
  EXPECT_EQ(Db().One("SELECT error FROM feeds_states"),
            "decode feeds tree: expected a JSON object");
  StopAgent();
}

// A page that is not JSON is a failed request, recorded and retried on the next run; it does
// not end the run as if the platform had nothing more.
TEST_F(HostileE2E, APageThatIsNotJSONIsAnErrorNotTheEndOfTheDownload) {
  StartSandbox(100);
  Control("POST", "/_control/faults",
          R"([{"kind": "html", "path": "/api/v2/feeds", "after": 1, "count": 1},
              {"kind": "no_content", "path": "/api/v2/feeds", "after": 2, "count": 1}])");
  StartAgent();
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp(); })) << agent_->Stderr();
  StopAgent();

  EXPECT_EQ(Stored(), 100);
  EXPECT_EQ(Delivered().size(), 100U);
  // The first run met the HTML page, the second the 204; only the third found the end.
  const std::string out = agent_->Stdout();
  const auto html = out.find("200 OK: the answer is not JSON (text/html)");
  const auto empty = out.find("204 No Content: the answer is not JSON");
  const auto end = out.find("no feeds received from api");
  ASSERT_NE(html, std::string::npos) << out;
  ASSERT_NE(empty, std::string::npos) << out;
  EXPECT_LT(html, empty);
  EXPECT_LT(empty, end) << "an unusable page never reads as the end of the download";
  EXPECT_EQ(Db().One("SELECT error FROM feeds_states"),
            "204 No Content: the answer is not JSON (no media type)");
}

}  // namespace
}  // namespace agent::testing
