/*
 * Translates a configured server section into the transport's client options, leaving the body
 * limit and the dump directory at their defaults.
 */
#include "transport/rest/options.h"

#include <algorithm>
#include <limits>

namespace agent::rest {

ClientOptions OptionsFromServerCfg(const config::ServerCfg& server) {
  ClientOptions options;
  options.credentials = server.credentials;
  options.address = server.address;
  options.timeout = server.timeout.ToNanoseconds();
  // Clamped in 64 bits before narrowing: -1 becomes 0, and a count beyond int becomes the largest
  // int.
  options.retries = static_cast<int>(
      std::clamp<std::int64_t>(server.retries, 0, std::numeric_limits<int>::max()));
  options.retry_timeout = server.retryTimeout.ToNanoseconds();
  options.retry_max_timeout = server.retryMaxTimeout.ToNanoseconds();
  options.insecure_skip_verify = server.insecureSkipVerify;
  return options;
}

}  // namespace agent::rest
