#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent::sandbox {

/// Microseconds since the Unix epoch of an RFC 3339 date-time such as
/// "2024-03-05T14:07:09.123456+03:00". Fractions beyond microseconds are cut. A space is taken
/// for the '+' of the offset, because an unencoded '+' in a query string decodes to a space.
std::optional<std::int64_t> ParseRfc3339Micros(std::string_view text);

/// Appends `micros` in UTC with exactly six fraction digits: "2024-03-05T11:07:09.123456Z".
void AppendRfc3339Micros(std::string& out, std::int64_t micros);

}  // namespace agent::sandbox
