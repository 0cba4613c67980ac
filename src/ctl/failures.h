#pragma once

#include <string>
#include <vector>

#include "ctl/store.h"

namespace agent::ctl {

enum class FailuresAction { List, Retry, Purge };

struct FailuresOptions {
  FailuresAction action = FailuresAction::List;
  std::string target;
  /// Indicator UUIDs; empty: the whole target (retry and purge then need `all`).
  std::vector<std::string> ids;
  /// list: also the failures already resent; retry, purge: every failure of the target.
  bool all = false;
  /// list: JSON instead of a table.
  bool json = false;
};

/// `agentctl failures list|retry|purge`: what a target refused; make failures due now; drop
/// them. Returns the exit status.
int RunFailures(const StoreOptions& store_options, const FailuresOptions& options);

}  // namespace agent::ctl
