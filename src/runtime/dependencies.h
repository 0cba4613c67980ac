#pragma once

#include <memory>

#include "domain/repositories.h"
#include "domain/targets.h"
#include "tools/metrics/lag_metrics.h"

namespace agent::runtime {

/// Why the nodes are built.
enum class Purpose {
  /// To run: the agent.
  Run,
  /// Only to see that they can be built: `agentctl check`. The nodes are initialised and then
  /// dropped without running, over a scratch database. Init must then change nothing outside
  /// the process and send no HTTP request (no look-up, no deletion): it checks its configuration
  /// and builds its clients only. A Kafka producer is built as for a run: its client may open
  /// its connections to the brokers and read their metadata, which changes nothing there. The
  /// check reaches every configured server itself, with one harmless request.
  Check,
};

/// What the components of the nodes share with each other, handed to every factory: the
/// repositories over the one database, the lag metrics and the purpose of the build. Remote
/// clients and the services over them are made fresh for every node, by the component itself.
struct Dependencies {
  std::shared_ptr<domain::FeedsRepo> feeds;
  std::shared_ptr<domain::FeedsStateRepo> feeds_state;
  std::shared_ptr<domain::DomainsStateRepo> domains_state;
  std::shared_ptr<domain::TargetsRepo> targets;
  /// The delivery targets' lag gauges; absent when metrics are not configured.
  std::shared_ptr<metrics::LagMetrics> lag;
  Purpose purpose = Purpose::Run;
};

}  // namespace agent::runtime
