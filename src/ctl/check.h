#pragma once

#include <string>

namespace agent::ctl {

struct CheckOptions {
  /// The configuration file.
  std::string config;
  /// Reach no remote server.
  bool offline = false;
};

/// `agentctl check`: evaluates the configuration, builds every node as the agent would without
/// running anything (over a scratch database, with remote requests refused), then, unless
/// offline, makes one harmless request to every remote server the configuration names. One line
/// per setting, node and server; never a credential. Returns 1 when anything failed.
int RunCheck(const CheckOptions& options);

}  // namespace agent::ctl
