#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "json/value.h"

namespace agent::sandbox::misp {

/// Readers of MISP request bodies, as lenient as MISP: a body that is not a JSON object reads
/// as an empty one, an object may come wrapped in its model's key ({"Event": {...}} or the
/// bare {...}), and scalar members are read as PHP reads them.

/// The request's JSON object, unwrapped from `wrapper` when it is wrapped.
json::Map BodyObject(const httplib::Request& req, std::string_view wrapper);

/// A member as text: strings as they are, whole numbers in decimal, true/false as "1"/"0";
/// none when absent or null (or a list or object).
std::optional<std::string> TextOf(const json::Map& object, std::string_view key);

/// A member as a flag, or none when absent: true/false, numbers, "1"/"0", "true"/"false".
std::optional<bool> FlagOf(const json::Map& object, std::string_view key);

/// The current time in Unix seconds.
std::int64_t Now();
/// Today's date in UTC, YYYY-MM-DD.
std::string Today();
/// A new random (version 4) UUID.
std::string NewUuid();

}  // namespace agent::sandbox::misp
