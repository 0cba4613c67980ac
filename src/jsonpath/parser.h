#pragma once

#include <string_view>

#include "base/error.h"
#include "jsonpath/ast.h"

namespace agent::jsonpath {

/// Filters, parentheses, negations and function calls nest at most this deep, so a hostile
/// path cannot exhaust the stack of the parser or of the evaluator.
inline constexpr int kMaxNesting = 64;

/// Parses a whole query text into its tree. Errors name the problem and its byte offset;
/// every text that is not a well-formed, well-typed query is an error.
Result<ast::Path> ParsePath(std::string_view text);

}  // namespace agent::jsonpath
