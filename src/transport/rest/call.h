#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "transport/rest/client.h"
#include "transport/rest/message.h"

namespace agent::rest {

/// The labels of one API method, used in logs, metrics and dump file names.
struct Labels {
  std::string_view api;
  std::string_view method;
};

/// How an API method reads answers: `decode` turns a 2xx JSON body into the method's result
/// (its error fails the call), and a method that has one expects such a body: a 2xx answer of
/// another media type (an HTML page, a 204) fails. A method without one takes any 2xx answer
/// but a web page, which a proxy or a login page sent in the service's place. `error` makes the
/// service's error record from an answer with status 400 or more, decoding the body when it is
/// JSON and falling back to the status.
///
/// `expected` classifies answers that are outcomes the method knows rather than failures of the
/// exchange (a 404 that means "no such event", a 409 that means "the list exists", a 202 that
/// carries refused items): given any answer, it returns the method's typed error for those and
/// nothing for the rest. Such an error is returned as it is, before decoding, with no error
/// log, no error count and no dump; whatever the method wants recorded of it, it records itself.
struct Decoders {
  std::function<Status(const Response&)> decode;
  std::function<Error(const Response&)> error;
  std::function<std::optional<Error>(const Response&)> expected;
  /// For methods that change the remote's state: an answer from 300 to 399 (a redirect, which
  /// the client does not follow, or a 304) fails like one of 400 or more, with the service's
  /// error, since nothing was changed. Otherwise it fails as an unexpected answer.
  bool only_2xx_succeeds = false;
};

/// The request pattern every API method follows:
/// - no client yet: logs and returns ErrNotInitialized;
/// - records a trace event named after the calling method when the context carries a live trace;
/// - an answer that `expected` recognises returns its error, unlogged, uncounted, undumped;
/// - an execution failure (after retries) or an undecodable success body is logged with the
///   method label as message and returned unchanged;
/// - a redirect (never followed), a status below 200, a 2xx without the JSON body that
///   `decode` reads, and a 2xx web page (HTML) for a method without `decode` fail with
///   UnexpectedAnswer, logged, counted and dumped like an error status
///   (with `only_2xx_succeeds` a 3xx fails with the service's error instead, as one of 400 or
///   more does);
/// - any other status below 400 records the response time and returns the response (decoded only
///   for 2xx JSON bodies);
/// - otherwise the service's error is logged, counted, dumped in the background and returned.
Result<Response> Call(const Context& ctx, const Client* client, Labels labels,
                      const Request& request, const Decoders& decoders,
                      std::source_location location = std::source_location::current());

}  // namespace agent::rest
