#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "transport/rest/message.h"

namespace agent::rest {

/// What one attempt needs besides the request itself.
struct TransferSettings {
  std::string url;
  /// The URL as error texts show it: a password in it is hidden.
  std::string shown_url;
  /// Every header to send; "Content-Type" among them when there is a body.
  std::vector<Header> headers;
  /// Limit on the whole attempt; zero means none. The context's deadline also limits it.
  std::chrono::nanoseconds timeout{0};
  bool verify_tls = true;
  std::size_t max_body_bytes = 0;
  CURLSH* share = nullptr;
};

/// The kind of error of an attempt that ended without a response (connection, TLS, time-out,
/// transport): the only kind worth another attempt.
struct TransportFailure {
  std::string text;
  std::string Error() const { return text; }
};

/// Whether an attempt that failed with `err` may be tried again.
bool IsRetryable(const Error& err);

/// One exchange on `handle`. A response of any status is a success; a body beyond the bound, a
/// context that ended and transport failures are errors.
Result<Response> Transfer(const Context& ctx, CURL* handle, const TransferSettings& settings,
                          const Request& request);

}  // namespace agent::rest
