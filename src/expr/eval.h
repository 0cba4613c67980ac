#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "expr/ast.h"
#include "json/value.h"

namespace agent::expr {

/// Most node evaluations, range elements and predicate steps one run may take; a rule that would
/// take longer (1..1000000 nested in a predicate, say) fails instead of stalling its pipeline.
inline constexpr std::uint64_t kMaxSteps = 1'000'000;

/// Evaluates `root` with the keys of `env` as variables. The result may refer into `env` and into
/// the program, so it must not outlive either. `source` is only used for error positions.
Result<Val> Evaluate(const Node& root, const json::Map& env, std::string_view source);
/// The same within `budget` steps instead of kMaxSteps; `used` gets the steps taken, also when
/// the budget ran out.
Result<Val> Evaluate(const Node& root, const json::Map& env, std::string_view source,
                     std::uint64_t budget, std::uint64_t& used);

}  // namespace agent::expr
