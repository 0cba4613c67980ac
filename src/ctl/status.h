#pragma once

#include "ctl/store.h"

namespace agent::ctl {

struct StatusOptions {
  bool json = false;
};

/// `agentctl status`: per delivery target its cursor, backlog, oldest undelivered indicator and
/// waiting failures; per download its cursor and last error; the number of stored indicators.
/// A table, or one JSON object with `json`. Returns the exit status.
int RunStatus(const StoreOptions& store_options, const StatusOptions& options);

}  // namespace agent::ctl
