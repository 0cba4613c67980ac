/*
 * Gives the display name of each static type; a number outside the enum falls past the switch and
 * reads as "any", like Unknown.
 */
#include "expr/type.h"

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

}  // namespace agent::expr
