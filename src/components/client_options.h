#pragma once

#include "config/shared_records.h"
#include "transport/rest/options.h"

namespace agent::components {

/// The transport's settings for a configured server: its address, credentials, time-outs,
/// retries and TLS switch, with the transport's defaults for what the configuration does not
/// set. A negative retry count means no retry.
rest::ClientOptions ClientOptionsOf(const config::ServerCfg& server);

}  // namespace agent::components
