#pragma once

#include <string_view>

#include "base/error.h"
#include "expr/ast.h"
#include "expr/expr.h"

namespace agent::expr {

/// Resolves functions, infers static types, rejects operations that can never succeed on the
/// declared types, compiles constant regular expressions and folds constant sub-expressions.
/// May replace `root`.
Status Check(NodePtr& root, const CompileOptions& options, std::string_view source);

}  // namespace agent::expr
