#pragma once

#include <string_view>

#include "base/error.h"
#include "expr/ast.h"

namespace agent::expr {

/// Parses `source` into a syntax tree; fails on syntax errors and on nesting deeper than
/// kMaxDepth. Names are not resolved here.
Result<NodePtr> Parse(std::string_view source);

}  // namespace agent::expr
