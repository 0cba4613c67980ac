#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "sandbox/cybertrace/suppliers.h"

namespace agent::sandbox::cybertrace {

// Readers of CyberTrace's request bodies. Each error text is the "reason" of a 400 answer.

/// A supplier to add: a JSON list holding exactly one {"name", "confidence", "retention",
/// "vendor", "status"}. The name is Latin letters, digits, hyphens and underscores and not one
/// of the built-in names; "confidence" (0 to 100) and "retention" (whole minutes) are required;
/// "vendor" and "status" ("enabled" or "disabled") are optional.
Result<NewSupplier> ParseNewSupplier(std::string_view body);
/// One supplier object as above (the control endpoint seeds suppliers with it).
Result<NewSupplier> ReadNewSupplier(const json::Value& object);

/// The indicators of a put: [{"indicator": "v", "context": {"k": "text"}, "tags": ["t"]}, ...].
Result<std::vector<Indicator>> ParsePut(std::string_view body);
/// The same from a parsed list, whose texts it moves out.
Result<std::vector<Indicator>> ReadPut(json::Value& list);

/// The values of a deletion: [{"indicator": "v"}, ...].
Result<std::vector<std::string>> ParseDelete(std::string_view body);

}  // namespace agent::sandbox::cybertrace
