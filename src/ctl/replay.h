#pragma once

#include <string>

#include "ctl/store.h"

namespace agent::ctl {

struct ReplayOptions {
  std::string target;
  /// An RFC 3339 time, or "start" for everything stored.
  std::string from;
  bool dry_run = false;
};

/// `agentctl replay`: moves a target's cursor back to a time, so that it receives again every
/// stored indicator updated after it, after saying how many that is. Returns the exit status.
int RunReplay(const StoreOptions& store_options, const ReplayOptions& options);

}  // namespace agent::ctl
