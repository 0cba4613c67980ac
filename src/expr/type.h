#pragma once

#include <cstdint>
#include <string_view>

namespace agent::expr {

/// What the checker knows about a value before any record is seen; Unknown for anything that
/// depends on the record.
enum class Type : std::uint8_t { Unknown, Nil, Bool, Int, Float, String, Array, Map };

/// "int", "string", ... as error messages and `type()` name them; Unknown is "any".
std::string_view TypeName(Type t);

}  // namespace agent::expr
