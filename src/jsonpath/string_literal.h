#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace agent::jsonpath {

/// Reads the quoted string that starts at `pos` (at its opening ' or ") and advances `pos` past
/// the closing quote. Gives the text with its escapes resolved, or an error naming the problem
/// and its offset: control characters, invalid UTF-8, unknown escapes, unpaired surrogates.
Result<std::string> ParseStringLiteral(std::string_view text, std::size_t& pos);

}  // namespace agent::jsonpath
