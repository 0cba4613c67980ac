#include "expr/ast.h"

namespace agent::expr {

std::string_view TypeName(Type t) {
  switch (t) {
    case Type::Unknown:
      return "any";
    case Type::Nil:
      return "nil";
    case Type::Bool:
      return "bool";
    case Type::Int:
      return "int";
    case Type::Float:
      return "float";
    case Type::String:
      return "string";
    case Type::Array:
      return "array";
    case Type::Map:
      return "map";
  }
  return "any";
}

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
    case Op::None:
      break;
  }
  return "";
}

}  // namespace agent::expr
