#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/type.h"
#include "expr/val.h"

namespace agent::expr {

struct Builtin;

/// Deepest nesting a program may have; deeper sources fail to compile, so neither the parser nor
/// the evaluator can run out of stack on a hostile rule.
inline constexpr int kMaxDepth = 256;

enum class NodeKind : std::uint8_t {
  Const,        // constant: literal or folded at compile time
  Name,         // variable read from the record
  Env,          // $env: the whole record, for keys that are not names ($env["first-seen"])
  Element,      // `#`, the element a predicate is looking at
  Member,       // a.name, a?.name; children: object
  Index,        // a[i]; children: object, index
  Slice,        // a[i:j]; children: object, from or null, to or null
  Unary,        // children: operand
  Binary,       // children: left, right
  And,          // short-circuit
  Or,           // short-circuit
  Coalesce,     // a ?? b
  Conditional,  // c ? a : b
  Array,        // [a, b]
  Map,          // {k: v}; children: key, value, key, value...
  Call,         // builtin call; children: arguments
};

enum class Op : std::uint8_t {
  None,
  Not,
  Negate,
  Plus,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  Eq,
  Ne,
  Lt,
  Gt,
  Le,
  Ge,
  In,
  Contains,
  StartsWith,
  EndsWith,
  Matches,
  Range,
};

struct Node {
  NodeKind kind = NodeKind::Const;
  Op op = Op::None;
  /// `not in`, `not matches`...: the operator's result is inverted.
  bool negated = false;
  /// `?.`: a nil object gives nil instead of an error.
  bool optional = false;
  Type type = Type::Unknown;
  /// Byte offset in the source, for error positions.
  std::size_t pos = 0;
  int depth = 1;
  /// Variable, member or function name.
  std::string name;
  /// Value of a Const node; owns its data for the program's lifetime.
  Val constant;
  /// Argument or operand nodes; a Slice leaves absent bounds null.
  std::vector<std::unique_ptr<Node>> children;
  /// Resolved function of a Call node.
  const Builtin* builtin = nullptr;
  /// The pattern of `matches` when it is a constant, compiled once.
  std::unique_ptr<const re2::RE2> regex;
};

using NodePtr = std::unique_ptr<Node>;

/// The operator as written: "+", "==", "matches"...; "-" and "+" serve the unary forms too.
std::string_view OpText(Op op);

}  // namespace agent::expr
