#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "config/root.h"
#include "tools/metrics/registry.h"

namespace agent::runtime {

/// One of the runtime's side servers (health check, metrics, profiling).
class Server {
 public:
  virtual ~Server() = default;
  /// Binds its address and begins serving in its own thread; an error when it cannot listen.
  virtual Status Start() = 0;
  /// Stops serving, waiting at most until `ctx` ends for requests in flight.
  virtual Status Shutdown(const Context& ctx) = 0;
  /// The port listened on once started: the configured one, or the one the system chose for 0.
  virtual std::uint16_t Port() const = 0;
};

/// The standard gRPC health service on host:port, answering SERVING for the overall service.
Result<std::unique_ptr<Server>> NewHealthServer(const config::HealthCheck& settings);
/// The Prometheus text exposition of `registry` at host:port/path.
Result<std::unique_ptr<Server>> NewMetricsServer(const config::MetricsSettings& settings,
                                                 metrics::Registry& registry);
/// Profiling endpoints under host:port/path: an index, "/cmdline", "/profile", "/symbol", "/trace".
Result<std::unique_ptr<Server>> NewPprofServer(const config::PprofSettings& settings);

}  // namespace agent::runtime
