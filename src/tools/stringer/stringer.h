#pragma once

#include <string>

#include "json/value.h"

// Conversions of record values into the text of one output cell.
namespace agent::stringer {

/// Appends the plain text of `value`: null as nothing, texts unchanged, booleans as true/false,
/// numbers in plain decimal notation (the fewest digits that read back to the same number, never
/// an exponent), lists as "[a, b]" and maps as "{k: v, ...}". The elements of a list and the
/// entries of a map are sorted as texts, so equal records always give equal cells.
void AppendPlain(std::string& out, const json::Value& value);
std::string Plain(const json::Value& value);

/// Appends the compact JSON of `value`, keys sorted and <, >, & escaped.
void AppendJSON(std::string& out, const json::Value& value);
std::string JSON(const json::Value& value);

/// One of the two conversions above, chosen once per output.
using Stringer = void (*)(std::string& out, const json::Value& value);

}  // namespace agent::stringer
