// A page with a malformed value anywhere fails as a whole, also inside a member the agent never
// reads, so nothing of it is stored and the cursor does not pass it.

#include "hostile_fixture.h"

namespace agent::testing {
namespace {

TEST_F(HostileE2E, APageWithAMalformedMemberIsRefusedWholeUntilThePlatformMendsIt) {
  // The 250th and the 500th indicators carry "extensions": {"flag": tru}.
  StartSandbox(500, {"--malformed", "250"});
  StartAgent({.page = 100});
  ASSERT_TRUE(WaitWhileRunning([&] { return TimesLogged("decode feeds") >= 2; }))
      << agent_->Stderr() << agent_->Stdout();

  EXPECT_LT(Stored(), 250) << "the page holding the 250th indicator was not stored";
  EXPECT_EQ(Count("SELECT count(*) FROM feeds WHERE json_valid(body) = 0"), 0);
  EXPECT_NE(Db().One("SELECT error FROM feeds_states").find("decode feeds"), std::string::npos);

  Control("PUT", "/_control/quirks", R"({"malformed": 0})");
  ASSERT_TRUE(WaitWhileRunning([&] { return CaughtUp() && Stored() == 500; })) << agent_->Stderr();
  StopAgent();
  EXPECT_EQ(Delivered().size(), 500U);
  EXPECT_FALSE(Logged("failed to unmarshal feed indicator body"));
}

}  // namespace
}  // namespace agent::testing
