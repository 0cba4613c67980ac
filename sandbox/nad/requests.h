#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "sandbox/nad/lists.h"

namespace agent::sandbox::nad {

// Readers of NAD's request bodies. Each error text is the "details" of a 400 answer.

/// A list to create: {"name", "type", "color", "external_key", "description"}. The name is a
/// slug; the type is ip, dn, uri or md5; the colour "0" to "7"; the external key, when given,
/// letters, digits, dots, underscores and hyphens (not "." or "..", which a path join would eat).
Result<NewList> ParseNewList(std::string_view body);
/// The same from a parsed object (the control endpoint seeds lists with it).
Result<NewList> ReadNewList(const json::Value& object);

/// The values of a bulk addition: [{"value": "v", "attrs": {...}}, ...].
Result<std::vector<std::string>> ParseAdditions(std::string_view body);
/// The values of a bulk removal: ["v", ...].
Result<std::vector<std::string>> ParseRemovals(std::string_view body);

}  // namespace agent::sandbox::nad
