/*
 * Validates a configured host and port and formats them as listen address text.
 */
#include "runtime/servers/listen_address.h"

#include <fmt/format.h>

#include <limits>

namespace agent::runtime {

std::string ListenAddress::ToString() const {
  // A colon marks an IPv6 host: "::1" with port 80 gives "[::1]:80", while "[::1]" gets no second
  // brackets.
  const bool ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return ipv6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

Result<ListenAddress> MakeListenAddress(const std::string& host, std::uint64_t port) {
  if (port > std::numeric_limits<std::uint16_t>::max()) {
    return Err(Errorf("invalid port {}", port));
  }
  return ListenAddress{host.empty() ? "0.0.0.0" : host, static_cast<std::uint16_t>(port)};
}

}  // namespace agent::runtime
