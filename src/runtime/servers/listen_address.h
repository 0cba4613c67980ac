#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace agent::runtime {

/// Where a server listens, checked once when the server is made.
struct ListenAddress {
  /// An empty configured host means every interface.
  std::string host;
  std::uint16_t port = 0;

  /// "host:port", with an IPv6 host in brackets.
  std::string ToString() const;
};

/// Checks a configured host and port; the port must fit in 16 bits (0: any free port).
Result<ListenAddress> MakeListenAddress(const std::string& host, std::uint64_t port);

}  // namespace agent::runtime
