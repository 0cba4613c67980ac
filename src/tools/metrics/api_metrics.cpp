/*
 * Counts and times remote API requests, labelling each update with the initiator found in the
 * context. The free functions forward to one lazily built instance on the default registry, whose
 * methods pick a series by its label values and update it. An update is silently dropped when
 * registration failed or the series lookup returns an error, so callers see no failure from it.
 */
#include "tools/metrics/api_metrics.h"

#include <fmt/format.h>

namespace agent::metrics {
namespace {

/// The context value under which the initiator travels.
struct initiatorKey {
  std::string name;
};

const Result<std::shared_ptr<APIMetrics>>& Default() {
  // Initialised once, even under concurrent first calls, so the outcome of that single
  // registration, success or error, is what every later caller gets.
  static const Result<std::shared_ptr<APIMetrics>> metrics =
      APIMetrics::Register(DefaultRegistry());
  return metrics;
}

}  // namespace

Result<std::shared_ptr<APIMetrics>> APIMetrics::Register(Registry& registry) {
  auto metrics = std::make_shared<APIMetrics>();
  AGENT_TRY_ASSIGN(metrics->duration_,
                   registry.NewGaugeVec("api_requests_duration", "Duration of api requests",
                                        {"api", "initiator", "method"}));
  AGENT_TRY_ASSIGN(metrics->indicators_, registry.NewCounterVec("api_indicators_total",
                                                                "Count indicators processed by api",
                                                                {"api", "initiator"}));
  AGENT_TRY_ASSIGN(metrics->errors_,
                   registry.NewCounterVec("api_errors_total", "Count failed api requests",
                                          {"api", "initiator", "method", "code", "error"}));
  return metrics;
}

void APIMetrics::Duration(const Context& ctx, std::string_view api, std::string_view method,
                          std::chrono::nanoseconds elapsed) const {
  const std::string initiator = InitiatorFromContext(ctx);
  // Label values are matched to names by position, in the order given in Register; With checks
  // only how many there are, so a swapped pair would go unnoticed.
  if (auto gauge = duration_->With({api, initiator, method})) {
    (*gauge)->Set(static_cast<double>(elapsed.count()));
  }
}

void APIMetrics::Processed(const Context& ctx, std::string_view api, std::uint64_t count) const {
  // Returns before With, which would create the series on first use even if nothing were added.
  if (count == 0) return;
  const std::string initiator = InitiatorFromContext(ctx);
  if (auto counter = indicators_->With({api, initiator})) {
    (*counter)->Add(static_cast<double>(count));
  }
}

void APIMetrics::Error(const Context& ctx, std::string_view api, std::string_view method, int code,
                       const std::optional<::agent::Error>& error) const {
  const std::string initiator = InitiatorFromContext(ctx);
  const std::string code_text = fmt::format("{}", code);
  // Code 503 without an error value gives the labels "503" and "non api error"; with one, its
  // message selects the series.
  const std::string_view error_text = error ? std::string_view(error->message()) : kNonAPIError;
  if (auto counter = errors_->With({api, initiator, method, code_text, error_text})) {
    (*counter)->Inc();
  }
}

Status RegisterAPIMetrics() {
  // Called at start, this does the registering here; otherwise the first update would do it and
  // drop the error.
  if (!Default()) return Err(Default().error());
  return {};
}

Context WithInitiator(const Context& ctx, std::string name) {
  return ctx.WithValue(std::make_shared<const initiatorKey>(initiatorKey{std::move(name)}));
}

std::string InitiatorFromContext(const Context& ctx) {
  auto value = ctx.Value<initiatorKey>();
  if (!value || value->name.empty()) return std::string(kUnknownInitiator);
  return value->name;
}

void Duration(const Context& ctx, std::string_view api, std::string_view method,
              std::chrono::nanoseconds elapsed) {
  if (Default()) (*Default())->Duration(ctx, api, method, elapsed);
}

void Processed(const Context& ctx, std::string_view api, std::uint64_t count) {
  if (Default()) (*Default())->Processed(ctx, api, count);
}

void Error(const Context& ctx, std::string_view api, std::string_view method, int code,
           const std::optional<::agent::Error>& error) {
  if (Default()) (*Default())->Error(ctx, api, method, code, error);
}

}  // namespace agent::metrics
