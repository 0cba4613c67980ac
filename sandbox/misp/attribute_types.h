#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace agent::sandbox::misp {

/// What MISP knows about an attribute type: the category it gets when the request names none
/// and whether it goes to IDS exports by default.
struct AttributeType {
  std::string_view name;
  std::string_view default_category;
  bool to_ids = false;
};

/// The type named `name` (exact, case-sensitive as in MISP), or none for an unknown or empty type.
std::optional<AttributeType> FindAttributeType(std::string_view name);

/// Rewrites a value the way MISP does before it validates: surrounding blanks trimmed, hashes,
/// domains and host names lower-cased, IPv6 addresses in their compressed form, and the sockets
/// of "ip-src|port" and "ip-dst|port" ("1.2.3.4:80", "[2001:db8::1]:80") stored as "ip|port".
std::string NormalizeValue(std::string_view type, std::string_view value);

/// The message MISP gives for a value its type refuses, or none when the value is fine.
std::optional<std::string> CheckValue(std::string_view type, std::string_view value);

}  // namespace agent::sandbox::misp
