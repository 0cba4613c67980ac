#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/root.h"
#include "config/shared_records.h"
#include "runtime/builtins/builtin_kafka_sink_cfg.h"

// The one harmless request `agentctl check` makes to each remote server: it reads, with the
// configured credentials, and changes nothing.
namespace agent::ctl {

/// The longest a probe waits for its answer, whatever the configured time-out.
inline constexpr std::chrono::seconds kProbeTimeout{10};

/// One GET of `path` with `query` on the server, once (no retries): a 2xx answer is ok; 401 and
/// 403 say the credentials were refused; any other answer or none is an error. Ok carries a
/// note for the report (empty here).
Result<std::string> ProbeHttp(const config::ServerCfg& server, const std::string& path,
                              const std::vector<std::pair<std::string, std::string>>& query);

/// Asks the brokers for the cluster's metadata with the producer's connection settings (all
/// topics at once, so that asking creates none). Ok notes the configured topics the cluster
/// does not hold yet.
Result<std::string> ProbeKafka(const runtime::KafkaCommon& kafka);

/// "SELECT 1" on a migration's ClickHouse server with its credentials.
Result<std::string> ProbeClickHouse(const config::Migration& migration);

}  // namespace agent::ctl
