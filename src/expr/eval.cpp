/*
 * Computes the value of an expression tree against one record by walking it recursively.
 * Evaluator::Eval charges a step for the node it is given and dispatches on its kind; the methods
 * for the single kinds call back into Eval for the children they need. The free helpers ahead of
 * the class work on finished operands and know nothing of the source text, so EvalBinary adds the
 * position to their errors. Two pieces of state are shared along the walk: the step counter, which
 * bounds the whole run, and the element `#` stands for, which EvalPredicate swaps in and out.
 */
#include "expr/eval.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "expr/builtins.h"
#include "expr/lexer.h"
#include "expr/text.h"

namespace agent::expr {
namespace {

Error Mismatch(std::string_view op, const Val& a, const Val& b) {
  return Errorf("invalid operation: {} (mismatched types {} and {})", op, a.TypeName(),
                b.TypeName());
}

/// Integer arithmetic that reports overflow instead of wrapping.
Result<Val> IntArith(Op op, std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  bool overflow = false;
  switch (op) {
    case Op::Add:
      overflow = __builtin_add_overflow(a, b, &out);
      break;
    case Op::Sub:
      overflow = __builtin_sub_overflow(a, b, &out);
      break;
    case Op::Mul:
      overflow = __builtin_mul_overflow(a, b, &out);
      break;
    default:
      break;
  }
  // On overflow the builtins still store a wrapped value in out, so it must not be used:
  // 9223372036854775807 + 1 ends here rather than as a negative number.
  if (overflow) return Err(Error("integer overflow"));
  return Val::Int(out);
}

Result<Val> Arithmetic(Op op, const Val& a, const Val& b) {
  // Strings and lists join only with their own type; "a" + 1 falls through to the number check and
  // fails as a mismatch. The joined value is built in fresh storage, so neither operand changes.
  if (op == Op::Add && a.type() == b.type()) {
    if (a.type() == Val::Type::String) {
      std::string out;
      out.reserve(a.AsString().size() + b.AsString().size());
      out.append(a.AsString()).append(b.AsString());
      return Val::OwnString(std::move(out));
    }
    if (a.type() == Val::Type::List) {
      json::List out = a.AsList();
      out.insert(out.end(), b.AsList().begin(), b.AsList().end());
      return Val::Own(std::move(out));
    }
  }
  // Handled ahead of the IsNumber check because it has its own operand test, ToInteger on both
  // sides. The result takes the sign of the left operand: -7 % 3 is -1.
  if (op == Op::Mod) {
    const auto x = ToInteger(a);
    const auto y = ToInteger(b);
    if (!x || !y) return Err(Mismatch("%", a, b));
    if (*y == 0) return Err(Error("integer divide by zero"));
    // INT64_MIN % -1 traps on x86; the answer is 0.
    return Val::Int(*y == -1 ? 0 : *x % *y);
  }
  if (!a.IsNumber() || !b.IsNumber()) return Err(Mismatch(OpText(op), a, b));
  // Division is done in floating point even for two integers: 7 / 2 gives 3.5, and 1 / 0 gives
  // infinity where % would report an error.
  if (op == Op::Div) return Val::Float(a.Number() / b.Number());
  if (op == Op::Pow) return Val::Float(std::pow(a.Number(), b.Number()));
  if (a.type() == Val::Type::Int && b.type() == Val::Type::Int) {
    return IntArith(op, a.AsInt(), b.AsInt());
  }
  const double x = a.Number();
  const double y = b.Number();
  return Val::Float(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y);
}

// Reduces the operands to an order of -1, 0 or 1 and reads the operator off that: 2 <= 3 gives
// order -1, and -1 <= 0 is true. A string against a number has no order and is an error, not
// false.
Result<Val> Compare(Op op, const Val& a, const Val& b) {
  int order = 0;
  // Integers are not compared as doubles, which would merge neighbours above 2^53:
  // 9007199254740993 and 9007199254740992 convert to the same double.
  if (a.type() == Val::Type::Int && b.type() == Val::Type::Int) {
    order = a.AsInt() < b.AsInt() ? -1 : a.AsInt() > b.AsInt() ? 1 : 0;
  } else if (a.IsNumber() && b.IsNumber()) {
    const double x = a.Number();
    const double y = b.Number();
    // NaN is neither smaller, greater nor equal.
    if (std::isnan(x) || std::isnan(y)) return Val::Bool(false);
    order = x < y ? -1 : x > y ? 1 : 0;
  } else if (a.type() == Val::Type::String && b.type() == Val::Type::String) {
    const int c = a.AsString().compare(b.AsString());
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
  } else {
    return Err(Mismatch(OpText(op), a, b));
  }
  switch (op) {
    case Op::Lt:
      return Val::Bool(order < 0);
    case Op::Gt:
      return Val::Bool(order > 0);
    case Op::Le:
      return Val::Bool(order <= 0);
    default:
      return Val::Bool(order >= 0);
  }
}

// Lists are searched by value, up to the first match; maps are searched by key, so a non-string
// item is simply not found. A nil collection holds nothing and gives false, while the remaining
// types are an error.
Result<Val> Membership(const Val& item, const Val& collection) {
  switch (collection.type()) {
    case Val::Type::List:
      for (const json::Value& element : collection.AsList()) {
        if (Equal(item, Val::Of(element))) return Val::Bool(true);
      }
      return Val::Bool(false);
    case Val::Type::Map:
      return Val::Bool(item.type() == Val::Type::String &&
                       collection.AsMap().Find(item.AsString()) != nullptr);
    case Val::Type::Nil:
      return Val::Bool(false);
    default:
      return Err(Mismatch("in", item, collection));
  }
}

Result<Val> TextTest(Op op, const Val& a, const Val& b) {
  if (a.type() != Val::Type::String || b.type() != Val::Type::String) {
    return Err(Mismatch(OpText(op), a, b));
  }
  const std::string_view s = a.AsString();
  const std::string_view t = b.AsString();
  if (op == Op::Contains) return Val::Bool(s.find(t) != std::string_view::npos);
  if (op == Op::StartsWith) return Val::Bool(s.starts_with(t));
  return Val::Bool(s.ends_with(t));
}

/// Resolves an index or slice bound, counting negative values from the end.
std::int64_t FromEnd(std::int64_t i, std::size_t size) {
  // The result may still be out of range: with size 3, -1 becomes 2 but -4 becomes -1. EvalIndex
  // rejects that, EvalSlice clamps it. Without the cast the sum would be unsigned.
  return i < 0 ? i + static_cast<std::int64_t>(size) : i;
}

// One instance serves one run: steps_ is never reset, and env and source are not copied, so both
// must outlive it.
class Evaluator {
 public:
  Evaluator(const json::Map& env, std::string_view source, std::uint64_t budget)
      : env_(env), source_(source), budget_(budget) {}

  std::uint64_t Steps() const { return steps_; }

  Result<Val> Eval(const Node& n) {
    // Each visit costs a step, constants included, and a predicate body pays again for each
    // element. Counting comes before the dispatch, so the visit that goes over does no work: with
    // a budget of 5 the sixth one fails.
    if (++steps_ > budget_) return Err(BudgetExceeded(n));
    switch (n.kind) {
      case NodeKind::Const:
        return n.constant.Borrowed();
      case NodeKind::Name: {
        const json::Value* v = env_.Find(n.name);
        return v ? Val::Of(*v) : Val();
      }
      case NodeKind::Env:
        return Val::OfMap(env_);
      case NodeKind::Element:
        if (element_ == nullptr) return Err(At(n, "# used outside of a predicate"));
        // Hands out a copy of the Val, because the one behind element_ is a local of EvalPredicate
        // that ends with its loop pass.
        return *element_;
      case NodeKind::Member:
        return EvalMember(n);
      case NodeKind::Index:
        return EvalIndex(n);
      case NodeKind::Slice:
        return EvalSlice(n);
      case NodeKind::Unary:
        return EvalUnary(n);
      case NodeKind::Binary:
        return EvalBinary(n);
      case NodeKind::And:
      case NodeKind::Or:
        return EvalLogical(n);
      case NodeKind::Coalesce: {
        // The right side runs only when the left is nil. An error on the left is passed on, not
        // replaced by the fallback.
        AGENT_TRY_ASSIGN(Val left, Eval(*n.children[0]));
        if (!left.IsNil()) return left;
        return Eval(*n.children[1]);
      }
      case NodeKind::Conditional: {
        AGENT_TRY_ASSIGN(Val cond, Eval(*n.children[0]));
        if (cond.type() != Val::Type::Bool) {
          return Err(At(
              n, fmt::format("non-bool expression (type {}) used as condition", cond.TypeName())));
        }
        // Only the chosen branch is evaluated, so the other one costs no steps and cannot fail.
        return Eval(*n.children[cond.AsBool() ? 1 : 2]);
      }
      case NodeKind::Array:
        return EvalArray(n);
      case NodeKind::Map:
        return EvalMap(n);
      case NodeKind::Call:
        return n.builtin->predicate == Predicate::None ? EvalCall(n) : EvalPredicate(n);
    }
    return Val();
  }

 private:
  Error At(const Node& n, std::string_view message) const {
    return ErrorAt(source_, n.pos, message);
  }
  Error At(const Node& n, const Error& e) const { return At(n, e.message()); }
  Error BudgetExceeded(const Node& n) const {
    return At(n, fmt::format("evaluation budget exceeded ({} steps)", budget_));
  }

  Result<Val> EvalMember(const Node& n) {
    AGENT_TRY_ASSIGN(Val object, Eval(*n.children[0]));
    if (object.type() == Val::Type::Map) {
      // A missing key gives nil with or without n.optional; the flag matters only when the object
      // itself is nil.
      const json::Value* v = object.AsMap().Find(n.name);
      return v ? object.Element(*v) : Val();
    }
    if (object.IsNil() && n.optional) return Val();
    return Err(At(n, fmt::format("cannot fetch {} from {}", n.name, object.TypeName())));
  }

  Result<Val> EvalIndex(const Node& n) {
    AGENT_TRY_ASSIGN(Val object, Eval(*n.children[0]));
    AGENT_TRY_ASSIGN(Val index, Eval(*n.children[1]));
    // An absent key gives nil, in contrast to a list or string position out of range, which fails.
    // A map with a non-string index ends in the error at the bottom.
    if (object.type() == Val::Type::Map && index.type() == Val::Type::String) {
      const json::Value* v = object.AsMap().Find(index.AsString());
      return v ? object.Element(*v) : Val();
    }
    if (object.IsNil() && n.optional) return Val();
    const auto i = ToInteger(index);
    if (object.type() == Val::Type::List && i) {
      const json::List& list = object.AsList();
      const std::int64_t at = FromEnd(*i, list.size());
      if (at < 0 || at >= static_cast<std::int64_t>(list.size())) {
        return Err(
            At(n, fmt::format("index out of range: {} (array length is {})", *i, list.size())));
      }
      return object.Element(list[static_cast<std::size_t>(at)]);
    }
    if (object.type() == Val::Type::String && i) {
      const std::string_view s = object.AsString();
      const std::size_t runes = text::RuneCount(s);
      const std::int64_t at = FromEnd(*i, runes);
      if (at < 0 || at >= static_cast<std::int64_t>(runes)) {
        return Err(At(n, fmt::format("index out of range: {} (string length is {})", *i, runes)));
      }
      // Positions count runes, so they are turned into byte offsets here. In "héllo" index 1
      // starts at byte 1 and Next moves end to byte 3, past both bytes of the é.
      std::size_t begin = text::ByteOffset(s, static_cast<std::size_t>(at));
      std::size_t end = begin;
      text::Next(s, end);
      return object.Substring(s.substr(begin, end - begin));
    }
    return Err(At(n, fmt::format("cannot fetch {} from {}", Format(index), object.TypeName())));
  }

  // A null node is a bound that was left out and gives the fallback: 0 for the start, the length
  // for the end.
  Result<std::int64_t> Bound(const Node* node, std::int64_t fallback) {
    if (node == nullptr) return fallback;
    AGENT_TRY_ASSIGN(Val v, Eval(*node));
    const auto i = ToInteger(v);
    if (!i)
      return Err(At(*node, fmt::format("slice bound must be an integer (got {})", v.TypeName())));
    return *i;
  }

  Result<Val> EvalSlice(const Node& n) {
    AGENT_TRY_ASSIGN(Val object, Eval(*n.children[0]));
    if (object.IsNil() && n.optional) return Val();
    const bool is_list = object.type() == Val::Type::List;
    if (!is_list && object.type() != Val::Type::String) {
      return Err(At(n, fmt::format("cannot slice {}", object.TypeName())));
    }
    const std::size_t size = is_list ? object.AsList().size() : text::RuneCount(object.AsString());
    const auto size_i = static_cast<std::int64_t>(size);
    AGENT_TRY_ASSIGN(std::int64_t from, Bound(n.children[1].get(), 0));
    AGENT_TRY_ASSIGN(std::int64_t to, Bound(n.children[2].get(), size_i));
    // Bounds are clamped to the value, as the language does, rather than failing.
    from = std::clamp<std::int64_t>(FromEnd(from, size), 0, size_i);
    // The lower limit is the clamped start, so a reversed slice comes out empty and the
    // differences below cannot be negative. For size 5, [-2:10] becomes 3 and 5, and [4:2] becomes
    // 4 and 4.
    to = std::clamp<std::int64_t>(FromEnd(to, size), from, size_i);
    if (is_list) {
      const auto begin = object.AsList().begin();
      return Val::Own(json::List(begin + from, begin + to));
    }
    const std::string_view s = object.AsString();
    const std::size_t b = text::ByteOffset(s, static_cast<std::size_t>(from));
    const std::size_t e = text::ByteOffset(s, static_cast<std::size_t>(to));
    return object.Substring(s.substr(b, e - b));
  }

  Result<Val> EvalUnary(const Node& n) {
    AGENT_TRY_ASSIGN(Val v, Eval(*n.children[0]));
    if (n.op == Op::Not) {
      if (v.type() != Val::Type::Bool) {
        return Err(At(n, fmt::format("invalid operation: not (mismatched type {})", v.TypeName())));
      }
      return Val::Bool(!v.AsBool());
    }
    if (!v.IsNumber()) {
      return Err(At(n, fmt::format("invalid operation: {} (mismatched type {})", OpText(n.op),
                                   v.TypeName())));
    }
    if (n.op == Op::Plus) return v;
    if (v.type() == Val::Type::Float) return Val::Float(-v.AsFloat());
    // The negation of INT64_MIN does not fit in an int64, and computing it would be undefined
    // behaviour.
    if (v.AsInt() == std::numeric_limits<std::int64_t>::min()) {
      return Err(At(n, "integer overflow"));
    }
    return Val::Int(-v.AsInt());
  }

  Result<Val> EvalLogical(const Node& n) {
    const bool is_and = n.kind == NodeKind::And;
    const std::string_view op = is_and ? "and" : "or";
    AGENT_TRY_ASSIGN(Val left, Eval(*n.children[0]));
    if (left.type() != Val::Type::Bool) {
      return Err(At(n, fmt::format("invalid operation: {} (mismatched types {} and bool)", op,
                                   left.TypeName())));
    }
    // `and` is settled by false and `or` by true, which is just when the value differs from
    // is_and. The right side is then neither evaluated nor type-checked, so `false and 1` gives
    // false here.
    if (left.AsBool() != is_and) return left;
    AGENT_TRY_ASSIGN(Val right, Eval(*n.children[1]));
    if (right.type() != Val::Type::Bool) {
      return Err(At(n, fmt::format("invalid operation: {} (mismatched types bool and {})", op,
                                   right.TypeName())));
    }
    return right;
  }

  Result<Val> EvalBinary(const Node& n) {
    AGENT_TRY_ASSIGN(Val a, Eval(*n.children[0]));
    AGENT_TRY_ASSIGN(Val b, Eval(*n.children[1]));
    Result<Val> out = Apply(n, a, b);
    // Operand errors already carry their own position and returned above; only the operator's own
    // error is given the position of this node.
    if (!out) return Err(At(n, out.error()));
    // Flipped after the error check, so a failed operation stays an error. The flag relies on an
    // operator that yields a bool.
    if (n.negated) return Val::Bool(!out->AsBool());
    return out;
  }

  Result<Val> Apply(const Node& n, const Val& a, const Val& b) {
    switch (n.op) {
      case Op::Add:
      case Op::Sub:
      case Op::Mul:
      case Op::Div:
      case Op::Mod:
      case Op::Pow:
        return Arithmetic(n.op, a, b);
      case Op::Eq:
        return Val::Bool(Equal(a, b));
      case Op::Ne:
        return Val::Bool(!Equal(a, b));
      case Op::Lt:
      case Op::Gt:
      case Op::Le:
      case Op::Ge:
        return Compare(n.op, a, b);
      case Op::In:
        return Membership(a, b);
      case Op::Contains:
      case Op::StartsWith:
      case Op::EndsWith:
        return TextTest(n.op, a, b);
      case Op::Matches:
        return Match(n, a, b);
      case Op::Range:
        return Range(a, b);
      default:
        return Err(Error("unknown operator"));
    }
  }

  Result<Val> Match(const Node& n, const Val& text, const Val& pattern) {
    if (text.type() != Val::Type::String || pattern.type() != Val::Type::String) {
      return Err(Mismatch("matches", text, pattern));
    }
    const re2::StringPiece subject(text.AsString().data(), text.AsString().size());
    // A regex stored in the node saves building it on each evaluation; without one the pattern is
    // compiled anew each time. PartialMatch searches anywhere in the text, so a pattern needs ^
    // and $ to cover all of it.
    if (n.regex) return Val::Bool(re2::RE2::PartialMatch(subject, *n.regex));
    re2::RE2::Options options;
    options.set_log_errors(false);
    const re2::RE2 re(re2::StringPiece(pattern.AsString().data(), pattern.AsString().size()),
                      options);
    if (!re.ok()) return Err(Errorf("error parsing regexp: {}", re.error()));
    return Val::Bool(re2::RE2::PartialMatch(subject, re));
  }

  Result<Val> Range(const Val& a, const Val& b) {
    const auto from = ToInteger(a);
    const auto to = ToInteger(b);
    if (!from || !to) return Err(Mismatch("..", a, b));
    json::List out;
    // A start above the end is no error: 3..1 skips this block and gives an empty list.
    if (*from <= *to) {
      // Checked in unsigned arithmetic: the span of two int64 values may not fit in one.
      const std::uint64_t count =
          static_cast<std::uint64_t>(*to) - static_cast<std::uint64_t>(*from) + 1;
      // The full int64 span has 2^64 elements and wraps count to 0, hence the first test. The min
      // keeps the subtraction from wrapping. With a budget of 1000 and 10 steps taken, up to 990
      // elements pass. The check precedes reserve, so a refused range allocates nothing.
      if (count == 0 || count > budget_ - std::min(steps_, budget_)) {
        return Err(Errorf("evaluation budget exceeded ({} steps)", budget_));
      }
      steps_ += count;
      out.reserve(count);
      // Leaves on equality instead of testing i <= *to, because with *to at INT64_MAX the
      // increment would overflow.
      for (std::int64_t i = *from;; ++i) {
        out.emplace_back(static_cast<double>(i));
        if (i == *to) break;
      }
    }
    return Val::Own(std::move(out));
  }

  Result<Val> EvalArray(const Node& n) {
    json::List out;
    out.reserve(n.children.size());
    for (const NodePtr& child : n.children) {
      AGENT_TRY_ASSIGN(Val v, Eval(*child));
      out.push_back(v.ToJson());
    }
    return Val::Own(std::move(out));
  }

  Result<Val> EvalMap(const Node& n) {
    json::Map out;
    // Children alternate between key and value. Keys may be computed, so their type is checked
    // here, before the value is evaluated.
    for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
      AGENT_TRY_ASSIGN(Val key, Eval(*n.children[i]));
      if (key.type() != Val::Type::String) {
        return Err(
            At(*n.children[i], fmt::format("map key must be a string (got {})", key.TypeName())));
      }
      AGENT_TRY_ASSIGN(Val value, Eval(*n.children[i + 1]));
      out.Set(std::string(key.AsString()), value.ToJson());
    }
    return Val::Own(std::move(out));
  }

  Result<Val> EvalCall(const Node& n) {
    std::vector<Val> args;
    args.reserve(n.children.size());
    for (const NodePtr& child : n.children) {
      AGENT_TRY_ASSIGN(Val v, Eval(*child));
      args.push_back(std::move(v));
    }
    const Builtin& fn = *n.builtin;
    // Runs to the shorter of the two lists, so arguments beyond the declared parameters are not
    // type-checked here.
    for (std::size_t i = 0; i < args.size() && i < fn.params.size(); ++i) {
      if (!Accepts(fn.params[i], args[i])) {
        return Err(At(n, InvalidArgument(fn.name, args[i].TypeName())));
      }
    }
    Result<Val> out = fn.call(args);
    if (!out) return Err(At(n, out.error()));
    return out;
  }

  /// Runs the body of a predicate function once per element (list items or map values), with `#`
  /// bound to the element; stops early where the answer is known.
  Result<Val> EvalPredicate(const Node& n) {
    // Evaluated before element_ changes, so in a nested predicate a `#` in this argument still
    // means the outer element.
    AGENT_TRY_ASSIGN(Val collection, Eval(*n.children[0]));
    const Predicate kind = n.builtin->predicate;
    if (!Accepts(Param::Collection, collection)) {
      return Err(At(n, InvalidArgument(n.builtin->name, collection.TypeName())));
    }
    const bool is_list = collection.type() == Val::Type::List;
    const std::size_t size = is_list ? collection.AsList().size() : collection.AsMap().size();
    json::List out;
    std::int64_t matches = 0;
    const Val* outer = element_;
    for (std::size_t i = 0; i < size; ++i) {
      const json::Value& element =
          is_list ? collection.AsList()[i] : (collection.AsMap().begin() + i)->value;
      const Val current = collection.Element(element);
      element_ = &current;
      Result<Val> result = Eval(*n.children[1]);
      // Restored before the result is looked at, so element_ does not keep pointing at current
      // once its scope ends, whichever way the pass is left.
      element_ = outer;
      if (!result) return result;
      if (kind == Predicate::Map) {
        out.push_back(result->ToJson());
        continue;
      }
      if (result->type() != Val::Type::Bool) {
        return Err(At(n, fmt::format("predicate of {} must return bool (got {})", n.builtin->name,
                                     result->TypeName())));
      }
      const bool hit = result->AsBool();
      if (kind == Predicate::All && !hit) return Val::Bool(false);
      if (kind == Predicate::Any && hit) return Val::Bool(true);
      if (kind == Predicate::NoneOf && hit) return Val::Bool(false);
      if (hit) {
        ++matches;
        if (kind == Predicate::Filter) out.push_back(element);
        if (kind == Predicate::One && matches > 1) return Val::Bool(false);
      }
    }
    // Reached when no element settled the answer early, as with an empty collection: All and
    // NoneOf are then true, Any and One false, Count 0, and Filter and Map give an empty list.
    switch (kind) {
      case Predicate::All:
      case Predicate::NoneOf:
        return Val::Bool(true);
      case Predicate::Any:
        return Val::Bool(false);
      case Predicate::One:
        return Val::Bool(matches == 1);
      case Predicate::Count:
        return Val::Int(matches);
      default:
        return Val::Own(std::move(out));
    }
  }

  const json::Map& env_;
  std::string_view source_;
  const std::uint64_t budget_;
  /// The element `#` refers to in the innermost running predicate.
  const Val* element_ = nullptr;
  // Grows with each Eval call and with each element a range builds.
  std::uint64_t steps_ = 0;
};

}  // namespace

Result<Val> Evaluate(const Node& root, const json::Map& env, std::string_view source) {
  return Evaluator(env, source, kMaxSteps).Eval(root);
}

Result<Val> Evaluate(const Node& root, const json::Map& env, std::string_view source,
                     std::uint64_t budget, std::uint64_t& used) {
  Evaluator evaluator(env, source, budget);
  Result<Val> value = evaluator.Eval(root);
  // The refused visit was counted too: a budget of 5 leaves the counter at 6, which is reported as
  // 5.
  used = std::min(evaluator.Steps(), budget);
  return value;
}

}  // namespace agent::expr
