/*
 * Compiles source by parsing it and then checking the tree, and runs the resulting Program against
 * an environment map.
 */
#include "expr/ast.h"
#include "expr/checker.h"
#include "expr/eval.h"
#include "expr/expr.h"
#include "expr/parser.h"

namespace agent::expr {

Result<Program> Compile(std::string_view source, const CompileOptions& options) {
  AGENT_TRY_ASSIGN(NodePtr root, Parse(source));
  AGENT_TRY(Check(root, options, source));
  return Program(std::string(source), std::shared_ptr<const Node>(std::move(root)));
}

Result<json::Value> Program::Run(const json::Map& env) const {
  AGENT_TRY_ASSIGN(Val v, Evaluate(*root_, env, source_));
  return v.ToJson();
}

Result<bool> Program::RunBool(const json::Map& env) const {
  AGENT_TRY_ASSIGN(Val v, Evaluate(*root_, env, source_));
  // A result that isn't a bool, such as a number or nil, gives false, not an error.
  return v.type() == Val::Type::Bool && v.AsBool();
}

}  // namespace agent::expr
