#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ctl/store.h"

namespace agent::ctl {

struct PreviewOptions {
  /// The configuration file.
  std::string config;
  /// The delivery target: the name of its FeedsDBGenerator.
  std::string target;
  /// An RFC 3339 time or "start"; empty: the target's cursor.
  std::string from;
  /// The most indicators to read after the cursor or `from`.
  std::size_t limit = 10;
  /// Exactly these indicators instead.
  std::vector<std::string> ids;
  /// Show what the sink would send for each record.
  bool requests = false;
  bool json = false;
};

/// `agentctl preview`: reads stored indicators as the target's generator would, runs them
/// through the target's transforms as the agent builds them and shows, per indicator, what the
/// filters decided, the record the sink receives and what the sink would send for it; then the
/// counts. Reads the database only, reaches no server and moves no cursor. Returns the exit
/// status.
int RunPreview(const StoreOptions& store_options, const PreviewOptions& options);

}  // namespace agent::ctl
