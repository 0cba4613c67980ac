#pragma once

#include <vector>

#include "json/value.h"
#include "jsonpath/ast.h"

namespace agent::jsonpath {

using NodeList = std::vector<const json::Value*>;

/// The nodes `path` selects, in document order, as pointers into `root`. An absolute path starts
/// at `root`, a relative one at `current`.
NodeList Evaluate(const ast::Path& path, const json::Value& root, const json::Value& current);

}  // namespace agent::jsonpath
