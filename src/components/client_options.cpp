/*
 * Translates a configured server into the REST transport's options, choosing the authentication by
 * the type of credentials the configuration holds.
 */
#include "components/client_options.h"

#include <algorithm>
#include <limits>

namespace agent::components {
namespace {

rest::Authentication AuthenticationOf(const config::NoAuth&) { return rest::NoAuthentication{}; }
rest::Authentication AuthenticationOf(const config::BasicAuth& auth) {
  return rest::BasicAuthentication{.username = auth.username, .password = auth.password};
}
rest::Authentication AuthenticationOf(const config::JwtAuth& auth) {
  return rest::TokenAuthentication{.token = auth.token};
}
rest::Authentication AuthenticationOf(const config::HeaderAuth& auth) {
  return rest::HeaderAuthentication{.name = auth.name, .value = auth.value};
}

}  // namespace

rest::ClientOptions ClientOptionsOf(const config::ServerCfg& server) {
  rest::ClientOptions options;
  // Overload resolution picks the conversion for the alternative held, so a new kind of
  // credentials does not compile until it has an overload above.
  options.authentication =
      std::visit([](const auto& auth) { return AuthenticationOf(auth); }, server.credentials);
  options.address = server.address;
  options.timeout = server.timeout.ToNanoseconds();
  // Clamped before narrowing, so that the cast cannot change the value: -1 becomes 0, and
  // 3000000000 becomes 2147483647 where int has 32 bits.
  options.retries = static_cast<int>(
      std::clamp<std::int64_t>(server.retries, 0, std::numeric_limits<int>::max()));
  options.retry_timeout = server.retryTimeout.ToNanoseconds();
  options.retry_max_timeout = server.retryMaxTimeout.ToNanoseconds();
  options.insecure_skip_verify = server.insecureSkipVerify;
  return options;
}

}  // namespace agent::components
