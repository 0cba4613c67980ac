#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tools/metrics/registry.h"

// Metrics of the agent's requests to remote APIs, labelled with the initiator: the pipeline
// component on whose behalf a request was made, carried in the context.
namespace agent::metrics {

/// The initiator used when a context carries none (or an empty one).
inline constexpr std::string_view kUnknownInitiator = "unknown";
/// The "error" label of a failure counted without an error value.
inline constexpr std::string_view kNonAPIError = "non api error";

/// The three API families, registered together in one registry.
class APIMetrics {
 public:
  /// Registers "api_requests_duration", "api_indicators_total" and "api_errors_total"; fails when
  /// any of them is already registered there.
  static Result<std::shared_ptr<APIMetrics>> Register(Registry& registry);

  void Duration(const Context& ctx, std::string_view api, std::string_view method,
                std::chrono::nanoseconds elapsed) const;
  void Processed(const Context& ctx, std::string_view api, std::uint64_t count) const;
  void Error(const Context& ctx, std::string_view api, std::string_view method, int code,
             const std::optional<::agent::Error>& error) const;

 private:
  std::shared_ptr<GaugeVec> duration_;
  std::shared_ptr<CounterVec> indicators_;
  std::shared_ptr<CounterVec> errors_;
};

/// Registers the API families in the default registry. Call once at start, before any component
/// runs: a registration conflict is returned (and stays the answer on every later call).
Status RegisterAPIMetrics();

/// A context that carries `name` as the initiator.
Context WithInitiator(const Context& ctx, std::string name);
/// The initiator carried by `ctx`, or "unknown".
std::string InitiatorFromContext(const Context& ctx);

// The operations below update the families of the default registry.

/// Sets the response time of the latest successful request of (api, initiator, method), in ns.
void Duration(const Context& ctx, std::string_view api, std::string_view method,
              std::chrono::nanoseconds elapsed);
/// Adds `count` handled indicators to (api, initiator); 0 creates no series.
void Processed(const Context& ctx, std::string_view api, std::uint64_t count);
/// Counts one failed request of (api, initiator, method, code, error text or "non api error").
void Error(const Context& ctx, std::string_view api, std::string_view method, int code,
           const std::optional<::agent::Error>& error);

}  // namespace agent::metrics
