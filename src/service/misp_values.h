#pragma once

#include <string>
#include <string_view>

namespace agent::service {

/// `value` as MISP stores it in an attribute of `type`, so that a value the agent sends and the
/// value MISP lists back compare equal: MISP trims values, lower-cases hashes, domains and host
/// names, writes IPv6 addresses compressed and stores sockets as "address|port" ("10.0.0.1:80"
/// and "[2001:db8::1]:80" come back as "10.0.0.1|80" and "2001:db8::1|80"). Applying it to a
/// value MISP stored gives that value back.
std::string StoredMISPValue(std::string_view type, std::string_view value);

}  // namespace agent::service
