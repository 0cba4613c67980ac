/*
 * Checks a parsed rule before it runs and simplifies it on the way. Check walks the tree from the
 * leaves up; for each node the children come first, then the node's type is inferred from theirs,
 * then the node is folded into a constant if its operands are all constants. Calls are tied to
 * their built-in and constant regular expressions compiled during the same walk. Unknown stands
 * for what only a run can tell and passes the type tests, so an error here means that known types
 * clash. The first error ends the walk and leaves the tree partly rewritten.
 */
#include "expr/checker.h"

#include "expr/builtins.h"
#include "expr/eval.h"
#include "expr/lexer.h"

namespace agent::expr {
namespace {

bool Known(Type t) { return t != Type::Unknown; }
bool Numeric(Type t) { return t == Type::Int || t == Type::Float; }
/// Known and not `want` (numbers count as one kind).
bool IsNot(Type t, Type want) {
  // An unknown type never counts as a clash.
  if (!Known(t)) return false;
  // Callers pass Int to mean "a number", so a Float passes wherever Int is asked for, array
  // indexes included.
  if (Numeric(want)) return !Numeric(t);
  return t != want;
}

Type FromKind(Kind k) {
  switch (k) {
    case Kind::Bool:
      return Type::Bool;
    case Kind::Number:
      // Record numbers are floats, so a declared number has the type Float, not Int.
      return Type::Float;
    case Kind::String:
      return Type::String;
    case Kind::List:
      return Type::Array;
    case Kind::Map:
      return Type::Map;
    case Kind::Any:
      break;
  }
  return Type::Unknown;
}

/// The common type of two branches, Unknown when they differ.
Type Join(Type a, Type b) { return a == b ? a : Type::Unknown; }

// Serves one walk over one rule. It keeps a reference to the options and a view of the source, so
// both must outlive it; the predicate depth and the folding budget are shared by all nodes of the
// walk.
class Checker {
 public:
  Checker(const CompileOptions& options, std::string_view source)
      : options_(options), source_(source) {}

  // Takes the owning pointer, not the node, because folding may replace the node. A reference to
  // the old node must not be used after this returns; read it again through the pointer.
  Status Visit(NodePtr& slot) {
    Node& n = *slot;
    // Calls visit their own children, since the function must be known before the body of a
    // predicate is entered.
    if (n.kind == NodeKind::Call) {
      AGENT_TRY(VisitCall(n));
    } else {
      for (NodePtr& child : n.children) {
        // A slice without a bound has a null child.
        if (child) AGENT_TRY(Visit(child));
      }
    }
    // The type has to be set before folding, which copies it into the constant.
    AGENT_TRY_ASSIGN(n.type, Infer(n));
    Fold(slot);
    return {};
  }

 private:
  Error At(const Node& n, std::string_view message) const {
    return ErrorAt(source_, n.pos, message);
  }

  // Needs a node with at least two children whose types are already inferred.
  Error Mismatch(const Node& n, std::string_view op) const {
    return At(n, fmt::format("invalid operation: {} (mismatched types {} and {})", op,
                             TypeName(n.children[0]->type), TypeName(n.children[1]->type)));
  }

  Status VisitCall(Node& n) {
    n.builtin = FindBuiltin(n.name);
    if (n.builtin == nullptr) return Err(At(n, fmt::format("unknown func {}", n.name)));
    const Builtin& fn = *n.builtin;
    const auto count = static_cast<int>(n.children.size());
    // Testing the count first also guarantees that a predicate has its body, which is read below
    // as the second child.
    if (count < fn.min_args) {
      return Err(At(n, fmt::format("not enough arguments to call {}", fn.name)));
    }
    if (fn.max_args >= 0 && count > fn.max_args) {
      return Err(At(n, fmt::format("too many arguments to call {}", fn.name)));
    }
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      const bool body = fn.predicate != Predicate::None && i == 1;
      // A counter rather than a flag, because predicates nest: in any(a, all(#, # > 1)) the inner
      // body is at depth 2, and the outer body continues at depth 1. The collection argument is
      // visited without the increase, so `#` there can only mean an enclosing predicate's element.
      predicate_depth_ += body ? 1 : 0;
      Status visited = Visit(n.children[i]);
      predicate_depth_ -= body ? 1 : 0;
      // Tested only after the depth is restored.
      AGENT_TRY(visited);
      const Type t = n.children[i]->type;
      // Arguments beyond the described parameters are not tested here, which matters for functions
      // without an upper limit. A body is judged by its result type below instead.
      if (i < fn.params.size() && !body && !Accepts(fn.params[i], t)) {
        return Err(At(*n.children[i],
                      fmt::format("invalid argument for {} (type {})", fn.name, TypeName(t))));
      }
    }
    // map may produce values of any type; the other predicates need a yes or no from each element.
    if (fn.predicate != Predicate::None && fn.predicate != Predicate::Map &&
        IsNot(n.children[1]->type, Type::Bool)) {
      return Err(At(*n.children[1], fmt::format("predicate of {} must return bool (got {})",
                                                fn.name, TypeName(n.children[1]->type))));
    }
    return {};
  }

  Result<Type> Infer(Node& n) {
    switch (n.kind) {
      case NodeKind::Const:
        return n.type;
      case NodeKind::Name:
        return InferName(n);
      case NodeKind::Env:
        return Type::Map;
      case NodeKind::Element:
        if (predicate_depth_ == 0) return Err(At(n, "# used outside of a predicate"));
        return Type::Unknown;
      case NodeKind::Member: {
        const Type object = n.children[0]->type;
        // `nil?.a` passes because the optional form gives nil at run time, while `nil.a` is
        // refused here. Field types are not declared, so the result is unknown.
        if (object == Type::Map || !Known(object) || (object == Type::Nil && n.optional)) {
          return Type::Unknown;
        }
        return Err(At(n, fmt::format("type {} has no field {}", TypeName(object), n.name)));
      }
      case NodeKind::Index:
        return InferIndex(n);
      case NodeKind::Slice: {
        const Type object = n.children[0]->type;
        // A slice has the type of what it is cut from.
        if (object == Type::Array || object == Type::String || !Known(object)) return object;
        return Err(At(n, fmt::format("cannot slice {}", TypeName(object))));
      }
      case NodeKind::Unary:
        return InferUnary(n);
      case NodeKind::Binary:
        return InferBinary(n);
      case NodeKind::And:
      case NodeKind::Or:
        if (IsNot(n.children[0]->type, Type::Bool) || IsNot(n.children[1]->type, Type::Bool)) {
          return Err(Mismatch(n, n.kind == NodeKind::And ? "and" : "or"));
        }
        return Type::Bool;
      case NodeKind::Coalesce: {
        const Type left = n.children[0]->type;
        if (left == Type::Nil) return n.children[1]->type;
        return Known(left) ? left : Join(left, n.children[1]->type);
      }
      case NodeKind::Conditional:
        if (IsNot(n.children[0]->type, Type::Bool)) {
          return Err(At(n, fmt::format("non-bool expression (type {}) used as condition",
                                       TypeName(n.children[0]->type))));
        }
        // Branches must match exactly: `c ? 1 : 2.5` mixes Int and Float and is therefore unknown.
        return Join(n.children[1]->type, n.children[2]->type);
      case NodeKind::Array:
        return Type::Array;
      case NodeKind::Map:
        // Keys and values alternate among the children, so a step of two visits only the keys.
        for (std::size_t i = 0; i < n.children.size(); i += 2) {
          if (IsNot(n.children[i]->type, Type::String)) {
            return Err(At(*n.children[i], fmt::format("map key must be a string (got {})",
                                                      TypeName(n.children[i]->type))));
          }
        }
        return Type::Map;
      case NodeKind::Call:
        return InferCall(n);
    }
    return Type::Unknown;
  }

  Result<Type> InferName(const Node& n) const {
    // Declared names take the type of their kind. Others are errors unless the options allow them,
    // and then their type is unknown.
    if (auto it = options_.env.find(n.name); it != options_.env.end()) return FromKind(it->second);
    if (!options_.allow_undeclared) return Err(At(n, fmt::format("unknown name {}", n.name)));
    return Type::Unknown;
  }

  Result<Type> InferIndex(const Node& n) const {
    const Type object = n.children[0]->type;
    const Type index = n.children[1]->type;
    // Each break leads to the shared error at the end. Indexing a string gives a string, but what
    // an array or map holds is not tracked, so those give Unknown.
    switch (object) {
      case Type::Unknown:
        return Type::Unknown;
      case Type::Map:
        if (IsNot(index, Type::String)) break;
        return Type::Unknown;
      case Type::Array:
        if (IsNot(index, Type::Int)) break;
        return Type::Unknown;
      case Type::String:
        if (IsNot(index, Type::Int)) break;
        return Type::String;
      case Type::Nil:
        if (n.optional) return Type::Unknown;
        break;
      default:
        break;
    }
    return Err(At(n, fmt::format("cannot fetch {} from {}", TypeName(index), TypeName(object))));
  }

  Result<Type> InferUnary(const Node& n) const {
    const Type t = n.children[0]->type;
    if (n.op == Op::Not) {
      if (IsNot(t, Type::Bool)) {
        return Err(At(n, fmt::format("invalid operation: not (mismatched type {})", TypeName(t))));
      }
      return Type::Bool;
    }
    // The remaining operators are the signs, which take either number type and keep it.
    if (IsNot(t, Type::Int)) {
      return Err(At(
          n, fmt::format("invalid operation: {} (mismatched type {})", OpText(n.op), TypeName(t))));
    }
    return t;
  }

  Result<Type> InferBinary(Node& n) {
    const Type a = n.children[0]->type;
    const Type b = n.children[1]->type;
    const bool both = Known(a) && Known(b);
    const std::string_view op = OpText(n.op);
    switch (n.op) {
      case Op::Add:
        // Two strings or two arrays are joined by `+`; everything else goes on to the number
        // rules.
        if (both && a == b && (a == Type::String || a == Type::Array)) return a;
        [[fallthrough]];
      case Op::Sub:
      case Op::Mul:
        if (IsNot(a, Type::Int) || IsNot(b, Type::Int)) {
          // `"a" + x` with x unknown may still turn out to be a joining of strings, so it is left
          // to the run. For `-` and `*`, one known operand that is not a number is enough to fail.
          if (n.op != Op::Add || both) return Err(Mismatch(n, op));
          return Type::Unknown;
        }
        if (!both) return Type::Unknown;
        return a == Type::Int && b == Type::Int ? Type::Int : Type::Float;
      case Op::Div:
      case Op::Pow:
      case Op::Mod:
        if (IsNot(a, Type::Int) || IsNot(b, Type::Int)) return Err(Mismatch(n, op));
        // Division and power are typed Float even for two integers, so `4 / 2` is a Float; the
        // remainder is an Int.
        return n.op == Op::Mod ? Type::Int : Type::Float;
      case Op::Eq:
      case Op::Ne:
        // Anything may be compared with nil, and Int with Float; other pairs of differing known
        // types are refused.
        if (both && a != b && a != Type::Nil && b != Type::Nil && !(Numeric(a) && Numeric(b))) {
          return Err(Mismatch(n, op));
        }
        return Type::Bool;
      case Op::Lt:
      case Op::Gt:
      case Op::Le:
      case Op::Ge:
        // Ordering is stricter than equality: two numbers or two strings. `nil < 1` fails here
        // although `nil == 1` passes.
        if (both && !(Numeric(a) && Numeric(b)) && !(a == Type::String && b == Type::String)) {
          return Err(Mismatch(n, op));
        }
        return Type::Bool;
      case Op::In:
        // The right side may be an array, a map or nil. Map keys are strings, so looking in a map
        // also needs a left side that can be one.
        if ((Known(b) && b != Type::Array && b != Type::Map && b != Type::Nil) ||
            (b == Type::Map && IsNot(a, Type::String))) {
          return Err(Mismatch(n, op));
        }
        return Type::Bool;
      case Op::Contains:
      case Op::StartsWith:
      case Op::EndsWith:
      case Op::Matches:
        if (IsNot(a, Type::String) || IsNot(b, Type::String)) return Err(Mismatch(n, op));
        if (n.op == Op::Matches) AGENT_TRY(CompilePattern(n));
        return Type::Bool;
      case Op::Range:
        if (IsNot(a, Type::Int) || IsNot(b, Type::Int)) return Err(Mismatch(n, op));
        return Type::Array;
      default:
        return Type::Unknown;
    }
  }

  /// Compiles a constant pattern once, so a run never parses it and a bad one fails here.
  Status CompilePattern(Node& n) const {
    const Node& pattern = *n.children[1];
    // A pattern put together from constants, such as "a" + "b", has already been folded and is
    // compiled here too. For any other pattern the regex pointer stays null.
    if (pattern.kind != NodeKind::Const) return {};
    const std::string_view text = pattern.constant.AsString();
    re2::RE2::Options options;
    // RE2 logs bad patterns by default; here the text goes into the returned error, placed at the
    // pattern.
    options.set_log_errors(false);
    auto re = std::make_unique<const re2::RE2>(re2::StringPiece(text.data(), text.size()), options);
    if (!re->ok()) {
      return Err(At(pattern, fmt::format("error parsing regexp: {}", re->error())));
    }
    n.regex = std::move(re);
    return {};
  }

  Result<Type> InferCall(const Node& n) const {
    const Builtin& fn = *n.builtin;
    if (fn.result != Type::Unknown) return fn.result;
    // abs keeps the type of its argument, so abs(-2) is an Int. The other functions without a
    // fixed result type stay unknown.
    if (fn.name == "abs") return n.children[0]->type;
    return Type::Unknown;
  }

  /// Replaces a node whose operands are all constants by its value, computed once here. A
  /// sub-expression that fails is left in place: it only fails if a run reaches it. All folding
  /// of one rule shares one run's budget, so that a rule of many large constant parts (a list of
  /// ranges of a million each, say) costs no more time and memory to compile than a run may
  /// take; what is left unfolded meets that budget at run time.
  void Fold(NodePtr& slot) {
    Node& n = *slot;
    if (n.kind == NodeKind::Const || n.kind == NodeKind::Name || n.kind == NodeKind::Env ||
        n.kind == NodeKind::Element) {
      return;
    }
    for (const NodePtr& child : n.children) {
      // Since children are folded first, constants climb the tree: in `1 + 2 * 3` the product
      // becomes 6 and then the sum 7. A missing slice bound blocks folding, whereas an empty array
      // has no children and passes.
      if (!child || child->kind != NodeKind::Const) return;
    }
    if (fold_steps_left_ == 0) return;
    // An empty record is enough, because no operand of the node reads a variable.
    static const json::Map kEmpty;
    std::uint64_t used = 0;
    Result<Val> value = Evaluate(n, kEmpty, source_, fold_steps_left_, used);
    // Charged even when the evaluation failed. The subtraction is unsigned, so the evaluator must
    // not report more steps than it was given.
    fold_steps_left_ -= used;
    if (!value) return;
    auto folded = std::make_unique<Node>();
    folded->kind = NodeKind::Const;
    // Keeps the source position, so later errors about the constant still point into the rule.
    folded->pos = n.pos;
    folded->type = n.type;
    // The value may point into the operands about to be dropped; the constant owns a copy.
    const bool scalar = value->type() != Val::Type::String && value->type() != Val::Type::List &&
                        value->type() != Val::Type::Map;
    folded->constant = scalar ? *value : Val::Own(value->ToJson());
    // Destroys the old node together with its operands; nothing may refer to them from here on.
    slot = std::move(folded);
  }

  const CompileOptions& options_;
  std::string_view source_;
  int predicate_depth_ = 0;
  /// What is left of the budget folding may spend.
  std::uint64_t fold_steps_left_ = kMaxSteps;
};

}  // namespace

Status Check(NodePtr& root, const CompileOptions& options, std::string_view source) {
  AGENT_TRY(Checker(options, source).Visit(root));
  const Type want = FromKind(options.expect);
  // Reads the root again after the walk, which may have replaced it. Without an expected kind
  // nothing is tested, a root of unknown type passes, and an expected number accepts Int as well
  // as Float.
  if (Known(want) && IsNot(root->type, want)) {
    return Err(Errorf("expected {}, but got {}", TypeName(want), TypeName(root->type)));
  }
  return {};
}

}  // namespace agent::expr
