#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace agent::jsonpath {

/// The types of function parameters and results; they decide where a call may stand.
enum class ExprType { kValue, kLogical, kNodes };

enum class FunctionId { kLength, kCount, kMatch, kSearch, kValue };

struct FunctionDef {
  std::string_view name;
  FunctionId id = FunctionId::kLength;
  std::size_t arity = 0;
  std::array<ExprType, 2> params = {};
  ExprType result = ExprType::kValue;
};

/// The function named `name`, or nullptr when there is none.
const FunctionDef* FindFunction(std::string_view name);

}  // namespace agent::jsonpath
