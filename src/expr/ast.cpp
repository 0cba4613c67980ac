/*
 * Gives each operator its source spelling, which the checker puts into error texts. Negate and Sub
 * share one text, as do Plus and Add.
 */
#include "expr/ast.h"

namespace agent::expr {

std::string_view OpText(Op op) {
  switch (op) {
    case Op::Not:
      return "not";
    case Op::Negate:
    case Op::Sub:
      return "-";
    case Op::Plus:
    case Op::Add:
      return "+";
    case Op::Mul:
      return "*";
    case Op::Div:
      return "/";
    case Op::Mod:
      return "%";
    case Op::Pow:
      return "**";
    case Op::Eq:
      return "==";
    case Op::Ne:
      return "!=";
    case Op::Lt:
      return "<";
    case Op::Gt:
      return ">";
    case Op::Le:
      return "<=";
    case Op::Ge:
      return ">=";
    case Op::In:
      return "in";
    case Op::Contains:
      return "contains";
    case Op::StartsWith:
      return "startsWith";
    case Op::EndsWith:
      return "endsWith";
    case Op::Matches:
      return "matches";
    case Op::Range:
      return "..";
    // With no default label, a compiler that warns about unhandled enumerators can point at an
    // operator added without a spelling.
    case Op::None:
      break;
  }
  return "";
}

}  // namespace agent::expr
