#include "transport/rest/call.h"

#include <fmt/format.h>

#include "tools/log/failure_level.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/operation_name.h"
#include "tools/tracer/tracer.h"
#include "transport/rest/errors.h"
#include "transport/rest/status_text.h"

namespace agent::rest {
namespace {

/// A trace event for the API method, opened only when there is a live trace to record it.
tracer::Event OpenEvent(const Context& ctx, const std::source_location& location) {
  const tracer::Trace trace = tracer::FromContext(ctx);
  if (!trace || trace.IsDone()) return {};
  return trace.NamedEvent(tracer::OperationName(location));
}

/// Longest media type quoted in an error text; the texts are also metric labels.
constexpr std::size_t kMaxMediaTypeShown = 64;

/// Whether the answer is a web page: what proxies, gateways and login pages answer in place of
/// the service, with a success status, when the request never reached it.
bool IsWebPage(const Response& response) {
  const std::string media = response.MediaType();
  return media == "text/html" || media == "application/xhtml+xml";
}

/// Why an answer below 400 is of no use, or nothing when it is usable: to a method that decodes
/// its body (`decodes`) anything but JSON, to any other a web page. A redirect is never followed:
/// the client would have to carry the request, its body and its credential headers (which may
/// have any name) to an address nobody configured, so it is reported for the configuration to be
/// corrected instead.
std::optional<Error> Unusable(const Response& response, bool decodes) {
  const std::string status = fmt::format("{} {}", response.status, StatusText(response.status));
  if (response.status >= 300) {
    return Error::From(UnexpectedAnswer{response.status, status + ": redirects are not followed"});
  }
  if (response.status < 200) {
    return Error::From(UnexpectedAnswer{response.status, status + ": not a final answer"});
  }
  if (response.IsJSON()) return std::nullopt;
  std::string media = response.MediaType();
  if (media.size() > kMaxMediaTypeShown) media.resize(kMaxMediaTypeShown);
  if (decodes) {
    return Error::From(
        UnexpectedAnswer{response.status, fmt::format("{}: the answer is not JSON ({})", status,
                                                      media.empty() ? "no media type" : media)});
  }
  if (!IsWebPage(response)) return std::nullopt;
  return Error::From(UnexpectedAnswer{
      response.status,
      fmt::format("{}: the answer is a web page ({}), not the service's", status, media)});
}

/// The address a redirect points to, without its query and fragment, which may carry tokens.
std::string ShownLocation(const Response& response) {
  const std::string_view location = response.HeaderValue("Location");
  return std::string(location.substr(0, location.find_first_of("?#")));
}

/// A failed exchange that came with an answer: logged, counted, dumped in the background.
Error Failed(const Context& ctx, const Client& client, Labels labels, Response response,
             Error failure) {
  const log::Logger logger = log::FromContext(ctx);
  log::Fields fields{{"error", failure}, {"api", labels.api}, {"method", labels.method}};
  if (response.status >= 300 && response.status < 400) {
    fields.emplace_back("location", ShownLocation(response));
  }
  logger.Error("", fields);
  metrics::Error(ctx, labels.api, labels.method, response.status, failure);
  client.DumpInBackground(logger, std::string(labels.api), std::string(labels.method),
                          std::move(response));
  return failure;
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
    logger.Log(log::FailureLevel(ctx, response.error()), labels.method,
               {{"error", response.error()}});
    return response;
  }
  if (response->status < (decoders.only_2xx_succeeds ? 300 : 400)) {
    if (auto unusable = Unusable(*response, decoders.decode != nullptr)) {
      return Err(Failed(ctx, *client, labels, *std::move(response), *std::move(unusable)));
    }
    metrics::Duration(ctx, labels.api, labels.method, response->time);
    return response;
  }

  Error failure = decoders.error ? decoders.error(*response)
                                 : Errorf("{} {}", response->status, response->reason);
  return Err(Failed(ctx, *client, labels, *std::move(response), std::move(failure)));
}

}  // namespace agent::rest
