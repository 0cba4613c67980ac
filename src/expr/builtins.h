#pragma once

#include <array>
#include <span>
#include <string_view>

#include "base/error.h"
#include "expr/ast.h"
#include "expr/val.h"

namespace agent::expr {

/// The functions that walk a collection with a body evaluated once per element (`#`).
enum class Predicate : std::uint8_t { None, All, Any, NoneOf, One, Filter, Map, Count };

/// What an argument must be; checked at compile time where the argument's type is known and again
/// when running.
enum class Param : std::uint8_t { Any, String, Number, Array, Map, Collection };

struct Builtin {
  std::string_view name;
  int min_args = 0;
  int max_args = 0;  // -1: any number
  std::array<Param, 3> params{};
  /// The result type the checker assumes; Unknown when it depends on the arguments.
  Type result = Type::Unknown;
  Predicate predicate = Predicate::None;
  /// Runs an ordinary function; null for predicates, which the evaluator runs itself. Errors are
  /// plain texts; the evaluator adds the position.
  Result<Val> (*call)(std::span<const Val> args) = nullptr;
};

/// The built-in function called `name`, or nullptr.
const Builtin* FindBuiltin(std::string_view name);
bool IsPredicate(std::string_view name);

/// Whether a value of static type `t` can satisfy `p` (Unknown always can).
bool Accepts(Param p, Type t);
/// Whether a run-time value satisfies `p`.
bool Accepts(Param p, const Val& v);

/// "invalid argument for <name> (type <type>)".
Error InvalidArgument(std::string_view name, std::string_view type);

/// An integer from an Int or an integral Float; record numbers are floats.
std::optional<std::int64_t> ToInteger(const Val& v);

}  // namespace agent::expr
