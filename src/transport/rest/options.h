#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "transport/rest/auth.h"

namespace agent::rest {

/// Everything NewClient needs to build a client for one remote service: the transport's own
/// settings, which whoever configures a service translates its configuration into.
struct ClientOptions {
  Authentication authentication;
  /// Base address; trailing "/" are removed and request paths appended.
  std::string address;
  /// Limit on one whole exchange (one attempt); zero means none.
  std::chrono::nanoseconds timeout{0};
  /// Extra attempts after a first one that failed without a response.
  int retries = 0;
  /// Shortest wait between attempts.
  std::chrono::nanoseconds retry_timeout{0};
  /// Cap of the wait between attempts; negative means no cap.
  std::chrono::nanoseconds retry_max_timeout{0};
  /// Do not verify the server's TLS certificate.
  bool insecure_skip_verify = false;
  /// Largest response body accepted; a longer one fails the exchange.
  std::size_t max_body_bytes = std::size_t{256} << 20;
  /// Where dumps of failed exchanges are written.
  std::filesystem::path dump_dir = "workdir/dump";
};

}  // namespace agent::rest
