#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/value.h"
#include "jsonpath/functions.h"
#include "jsonpath/iregexp.h"

// The compiled form of a query: immutable after parsing, so one tree serves many threads.
namespace agent::jsonpath::ast {

struct Expr;
using ExprPtr = std::unique_ptr<const Expr>;

struct NameSelector {
  std::string name;
};
struct WildcardSelector {};
struct IndexSelector {
  std::int64_t index = 0;
};
struct SliceSelector {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::int64_t step = 1;
};
struct FilterSelector {
  ExprPtr condition;
};
using Selector =
    std::variant<NameSelector, WildcardSelector, IndexSelector, SliceSelector, FilterSelector>;

struct Segment {
  bool descendant = false;
  std::vector<Selector> selectors;
};

/// A query from the root (`$`) or, inside filters, from the current node (`@`).
struct Path {
  bool relative = false;
  /// Only name and index selectors, one per child segment: selects at most one node.
  bool singular = true;
  std::vector<Segment> segments;
};

struct Literal {
  json::Value value;
};
struct Query {
  Path path;
};
struct FunctionCall {
  const FunctionDef* function = nullptr;
  std::vector<ExprPtr> args;
  /// For match and search with a literal pattern: the pattern compiled once, or nullopt when
  /// the literal is not a valid I-Regexp (the call is then false for every node).
  std::optional<Regexp> literal_pattern;
  bool has_literal_pattern = false;
};
/// A query or function used as a condition: true when the query selects a node or the
/// function's logical result is true.
struct Test {
  ExprPtr operand;
};
struct Not {
  ExprPtr operand;
};
struct And {
  ExprPtr left;
  ExprPtr right;
};
struct Or {
  ExprPtr left;
  ExprPtr right;
};
enum class CompareOp { kEq, kNe, kLt, kLe, kGt, kGe };
struct Comparison {
  CompareOp op = CompareOp::kEq;
  ExprPtr left;
  ExprPtr right;
};

struct Expr {
  std::variant<Literal, Query, FunctionCall, Test, Not, And, Or, Comparison> node;
};

}  // namespace agent::jsonpath::ast
