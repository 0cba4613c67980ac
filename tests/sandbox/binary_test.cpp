// Runs the built sandbox program as the demo and the end-to-end tests do.

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "support/process.h"

namespace agent::sandbox {
namespace {

using agent::testing::Process;
using agent::testing::TempDir;
using agent::testing::WaitFor;

std::string SandboxBinary() { return std::string(AGENT_BINARY_DIR) + "/bin/sandbox"; }

TEST(SandboxBinaryTest, AnnouncesItsPortServesAndStopsOnSignals) {
  for (const int signo : {SIGTERM, SIGINT}) {
    TempDir dir;
    const auto port_file = dir.path() / "port";
    Process sandbox({.args = {SandboxBinary(), "--port", "0", "--indicators", "50", "--port-file",
                              port_file.string(), "--token", "t0k"},
                     .cwd = dir.path()});
    ASSERT_TRUE(sandbox.started());
    std::smatch match;
    std::string out;
    const std::regex line(R"(sandbox listening on http://127\.0\.0\.1:(\d+)\n)");
    ASSERT_TRUE(WaitFor([&] {
      out = sandbox.Stdout();
      return std::regex_search(out, match, line);
    })) << out
        << sandbox.Stderr();
    const int port = std::stoi(match[1].str());
    EXPECT_EQ(std::stoi(agent::testing::ReadFile(port_file)), port);

    httplib::Client client("127.0.0.1", port);
    const auto denied = client.Get("/api/v2/feeds?limit=10");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 401);
    const auto page = client.Get("/api/v2/feeds?limit=10", {{"Authorization", "Bearer t0k"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    sandbox.Signal(signo);
    EXPECT_EQ(sandbox.Wait(std::chrono::seconds(20)), std::optional<int>(0)) << sandbox.Stderr();
  }
}

TEST(SandboxBinaryTest, RefusesBadFlags) {
  const std::vector<std::vector<std::string>> cases = {
      {"--basic", "nocolon"}, {"--header", "NoValue"}, {"--error-rate", "2"}, {"--port", "-1"}};
  for (const auto& flags : cases) {
    TempDir dir;
    std::vector<std::string> args = {SandboxBinary()};
    args.insert(args.end(), flags.begin(), flags.end());
    Process sandbox({.args = args, .cwd = dir.path()});
    const std::optional<int> status = sandbox.Wait(std::chrono::seconds(20));
    ASSERT_TRUE(status) << flags[0];
    EXPECT_NE(*status, 0) << flags[0];
    EXPECT_EQ(sandbox.Stdout(), "") << flags[0];
  }
}

}  // namespace
}  // namespace agent::sandbox
