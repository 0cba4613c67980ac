#pragma once

// Runs the built agentctl as operators do, and the agent beside it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/process.h"

namespace agent::testing {

inline std::string AgentctlBinary() { return std::string(AGENT_BINARY_DIR) + "/bin/agentctl"; }

/// What one agentctl run left behind.
struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
};

/// Runs agentctl with `args` in `cwd` and waits for it to end.
inline CtlRun Agentctl(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> argv{AgentctlBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  Process process(Process::Options{.args = argv, .cwd = cwd});
  CtlRun run;
  run.status = process.Wait(std::chrono::seconds(120)).value_or(-1);
  run.out = process.Stdout();
  run.err = process.Stderr();
  return run;
}

/// The JSON value an agentctl run printed.
inline json::Value JsonOut(const CtlRun& run) {
  auto parsed = json::Parse(run.out);
  EXPECT_TRUE(parsed) << run.out << run.err;
  return parsed ? *parsed : json::Value();
}

/// A loopback port that was free a moment ago.
inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace agent::testing
