#include "transport/rest/call.h"

#include "tools/metrics/api_metrics.h"
#include "tools/tracer/operation_name.h"
#include "tools/tracer/tracer.h"
#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

/// A trace event for the API method, opened only when there is a live trace to record it.
tracer::Event OpenEvent(const Context& ctx, const std::source_location& location) {
  const tracer::Trace trace = tracer::FromContext(ctx);
  if (!trace || trace.IsDone()) return {};
  return trace.NamedEvent(tracer::OperationName(location));
}

}  // namespace

Result<Response> Call(const Context& ctx, const Client* client, Labels labels,
                      const Request& request, const Decoders& decoders,
                      std::source_location location) {
  const log::Logger logger = log::FromContext(ctx);
  if (client == nullptr) {
    logger.Error("", {{"error", ErrNotInitialized()}});
    return Err(ErrNotInitialized());
  }
  const tracer::Event event = OpenEvent(ctx, location);
  struct FinishEvent {
    const tracer::Event& event;
    ~FinishEvent() { event.Done(); }
  } finish{event};

  auto response = client->Execute(ctx, request);
  if (response && decoders.expected) {
    if (auto outcome = decoders.expected(*response)) return Err(*std::move(outcome));
  }
  if (response && response->status >= 200 && response->status < 300 && response->IsJSON() &&
      decoders.decode) {
    if (auto decoded = decoders.decode(*response); !decoded) response = Err(decoded.error());
  }
  if (!response) {
    logger.Error(labels.method, {{"error", response.error()}});
    return response;
  }
  if (response->status < (decoders.only_2xx_succeeds ? 300 : 400)) {
    metrics::Duration(ctx, labels.api, labels.method, response->time);
    return response;
  }

  const Error failure = decoders.error ? decoders.error(*response)
                                       : Errorf("{} {}", response->status, response->reason);
  logger.Error("", {{"error", failure}, {"api", labels.api}, {"method", labels.method}});
  metrics::Error(ctx, labels.api, labels.method, response->status, failure);
  client->DumpInBackground(logger, std::string(labels.api), std::string(labels.method),
                           *std::move(response));
  return Err(failure);
}

}  // namespace agent::rest
