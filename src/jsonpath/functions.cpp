/*
 * Finds a function's definition by name with a linear search of a compile-time table; the pointer
 * returned leads into that static table, so callers may keep it without owning it.
 */
#include "jsonpath/functions.h"

namespace agent::jsonpath {
namespace {

using enum ExprType;

constexpr std::array<FunctionDef, 5> kFunctions = {{
    {"length", FunctionId::kLength, 1, {kValue}, kValue},
    {"count", FunctionId::kCount, 1, {kNodes}, kValue},
    {"match", FunctionId::kMatch, 2, {kValue, kValue}, kLogical},
    {"search", FunctionId::kSearch, 2, {kValue, kValue}, kLogical},
    {"value", FunctionId::kValue, 1, {kNodes}, kValue},
}};

}  // namespace

const FunctionDef* FindFunction(std::string_view name) {
  for (const FunctionDef& f : kFunctions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace agent::jsonpath
