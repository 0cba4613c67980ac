#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace agent::json {

/// Parses a JSON text into a Value. Objects become maps, arrays lists, numbers doubles. Nesting
/// deeper than simdjson's limit (1024) is an error, so hostile input cannot exhaust the stack.
Result<Value> Parse(std::string_view text);

/// Compact JSON: keys sorted, `<`, `>` and `&` escaped as \u003c, \u003e, \u0026, integral numbers
/// without a fraction, other numbers in their shortest round-trip form.
std::string Encode(const Value& value);
void EncodeTo(std::string& out, const Value& value);

/// Appends `text` as a quoted JSON string with the escaping above.
void AppendQuoted(std::string& out, std::string_view text);
/// Appends a number as Encode writes it.
void AppendNumber(std::string& out, double number);

}  // namespace agent::json
