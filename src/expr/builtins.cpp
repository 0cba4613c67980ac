/*
 * Implements the ordinary functions of the expression language and the table that describes every
 * built-in by name, argument count, parameter kinds and result type. The checker finds an entry by
 * name, tests a call against it and stores the pointer in the call node. The functions read the
 * parameter kinds declared in the table without testing them again, so Accepts must have passed on
 * the run-time values first; where the table says Any or lists nothing, the function looks at the
 * type itself. Predicates have an entry but no function here. Errors leave here without a source
 * position.
 */
#include "expr/builtins.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "expr/text.h"

namespace agent::expr {
namespace {

using Args = std::span<const Val>;

// A string is measured in code points, not bytes, so "é" counts as 1. The table lets any type in,
// so the default branch is what turns away numbers, booleans and nil.
Result<Val> Len(Args a) {
  switch (a[0].type()) {
    case Val::Type::String:
      return Val::Int(static_cast<std::int64_t>(text::RuneCount(a[0].AsString())));
    case Val::Type::List:
      return Val::Int(static_cast<std::int64_t>(a[0].AsList().size()));
    case Val::Type::Map:
      return Val::Int(static_cast<std::int64_t>(a[0].AsMap().size()));
    default:
      return Err(InvalidArgument("len", a[0].TypeName()));
  }
}

Result<Val> Lower(Args a) { return Val::OwnString(text::Lower(a[0].AsString())); }
Result<Val> Upper(Args a) { return Val::OwnString(text::Upper(a[0].AsString())); }

Result<Val> Trim(Args a) {
  const std::string_view s = a[0].AsString();
  // Both trims yield a view into the argument's own text, and Substring builds the result from
  // that view. Only a given second argument replaces the white space default.
  return a[0].Substring(a.size() > 1 ? text::Trim(s, a[1].AsString()) : text::TrimSpace(s));
}

Result<Val> TrimPrefix(Args a) {
  std::string_view s = a[0].AsString();
  // At most one copy is cut: "aab" without the prefix "a" is "ab". An empty prefix changes
  // nothing.
  if (s.starts_with(a[1].AsString())) s.remove_prefix(a[1].AsString().size());
  return a[0].Substring(s);
}

Result<Val> TrimSuffix(Args a) {
  std::string_view s = a[0].AsString();
  if (s.ends_with(a[1].AsString())) s.remove_suffix(a[1].AsString().size());
  return a[0].Substring(s);
}

/// Go's strings.SplitN: n < 0 splits everywhere, n == 0 gives nothing, n > 0 at most n parts; an
/// empty separator splits into code points.
Result<Val> Split(Args a) {
  const std::string_view s = a[0].AsString();
  const std::string_view sep = a[1].AsString();
  std::int64_t n = -1;
  if (a.size() > 2) {
    // The limit may arrive as a float, so 2.0 is taken as 2, while 2.5 is refused.
    auto given = ToInteger(a[2]);
    if (!given) return Err(InvalidArgument("split", a[2].TypeName()));
    n = *given;
  }
  json::List parts;
  // Must return before the loop: the loop would add nothing for 0, but the tail step below would
  // then add the whole text as a part.
  if (n == 0) return Val::Own(std::move(parts));
  std::size_t start = 0;
  // Stops one part short of the limit, because the unsplit rest becomes the last part: "a,b,c"
  // with a limit of 2 gives "a" and "b,c".
  while (n < 0 || static_cast<std::int64_t>(parts.size()) < n - 1) {
    std::size_t end = 0;
    if (sep.empty()) {
      if (start >= s.size()) break;
      end = start;
      text::Next(s, end);
      parts.emplace_back(s.substr(start, end - start));
      start = end;
      continue;
    }
    end = s.find(sep, start);
    if (end == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, end - start));
    start = end + sep.size();
  }
  // With a separator the tail counts even when empty, so "a," gives "a" and "", and an empty text
  // gives one empty part. When splitting into code points an empty tail is dropped, so an empty
  // text gives no parts.
  if (!sep.empty() || start < s.size()) parts.emplace_back(s.substr(start));
  return Val::Own(std::move(parts));
}

Result<Val> Join(Args a) {
  const std::string_view sep = a.size() > 1 ? a[1].AsString() : std::string_view();
  std::string out;
  // A flag rather than a test for empty output: joining "" and "a" with "," must give ",a", and
  // the output is still empty after the first item.
  bool first = true;
  for (const json::Value& item : a[0].AsList()) {
    const std::string* s = item.AsString();
    // The table only guarantees an array, not what it holds, so each item is tested; one item that
    // is not a string fails the whole call.
    if (s == nullptr) return Err(InvalidArgument("join", Val::Of(item).TypeName()));
    if (!first) out += sep;
    out += *s;
    first = false;
  }
  return Val::OwnString(std::move(out));
}

/// All occurrences, as Go's strings.ReplaceAll; an empty `old` inserts `with` around every code
/// point.
Result<Val> Replace(Args a) {
  const std::string_view s = a[0].AsString();
  const std::string_view old = a[1].AsString();
  const std::string_view with = a[2].AsString();
  std::string out;
  if (old.empty()) {
    // One copy goes in front, then one after each code point: "ab" with "-" becomes "-a-b-", and
    // an empty text becomes "-".
    out += with;
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t start = pos;
      text::Next(s, pos);
      out += s.substr(start, pos - start);
      out += with;
    }
    return Val::OwnString(std::move(out));
  }
  std::size_t start = 0;
  // The search runs over the original text and resumes behind each match, so inserted text is not
  // searched again. Replacing "a" by "aa" therefore ends, and "aaa" with "aa" replaced by "b"
  // gives "ba".
  for (std::size_t at = s.find(old); at != std::string_view::npos; at = s.find(old, start)) {
    out += s.substr(start, at - start);
    out += with;
    start = at + old.size();
  }
  out += s.substr(start);
  return Val::OwnString(std::move(out));
}

Result<Val> HasPrefix(Args a) { return Val::Bool(a[0].AsString().starts_with(a[1].AsString())); }
Result<Val> HasSuffix(Args a) { return Val::Bool(a[0].AsString().ends_with(a[1].AsString())); }

/// Position in code points, or -1.
Result<Val> IndexOf(Args a) {
  const std::string_view s = a[0].AsString();
  const std::size_t at = s.find(a[1].AsString());
  if (at == std::string_view::npos) return Val::Int(-1);
  // The search yields a byte offset, so the code points before it are counted: "a" in "éa" is
  // found at byte 2 and reported as 1. An empty needle gives 0.
  return Val::Int(static_cast<std::int64_t>(text::RuneCount(s.substr(0, at))));
}

Result<Val> Abs(Args a) {
  if (a[0].type() == Val::Type::Float) return Val::Float(std::fabs(a[0].AsFloat()));
  // The smallest 64-bit integer has no positive counterpart, and negating it would be undefined
  // behaviour.
  if (a[0].AsInt() == std::numeric_limits<std::int64_t>::min())
    return Err(Error("integer overflow"));
  return Val::Int(a[0].AsInt() < 0 ? -a[0].AsInt() : a[0].AsInt());
}

// These three return a Float even for an Int argument, as their table entries promise the checker.
Result<Val> Ceil(Args a) { return Val::Float(std::ceil(a[0].Number())); }
Result<Val> Floor(Args a) { return Val::Float(std::floor(a[0].Number())); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
Result<Val> Round(Args a) { return Val::Float(std::round(a[0].Number())); }

/// min and max over numbers given as arguments or as one array; the winning value keeps its type.
template <bool kMax>
Result<Val> Extreme(Args a) {
  constexpr std::string_view name = kMax ? "max" : "min";
  std::optional<Val> best;
  const auto consider = [&](const Val& v) -> Status {
    if (!v.IsNumber()) return Err(InvalidArgument(name, v.TypeName()));
    // The strict comparison keeps the earlier of two equal values, so min(1, 1.0) gives the Int 1.
    if (!best || (kMax ? v.Number() > best->Number() : v.Number() < best->Number())) best = v;
    return {};
  };
  // Only a single array is unpacked. An array next to other arguments reaches the number test as
  // it is and fails there.
  if (a.size() == 1 && a[0].type() == Val::Type::List) {
    for (const json::Value& item : a[0].AsList()) AGENT_TRY(consider(Val::Of(item)));
  } else {
    for (const Val& v : a) AGENT_TRY(consider(v));
  }
  // Reached only for an empty array, since the table demands at least one argument.
  if (!best) return Err(Errorf("invalid argument for {} (empty array)", name));
  return *best;
}

Result<Val> Int(Args a) {
  const Val& v = a[0];
  if (v.type() == Val::Type::Int) return v;
  if (v.type() == Val::Type::Float) {
    // Drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2.
    const double f = std::trunc(v.AsFloat());
    // 2^63 is exact as a double; anything at or beyond it does not fit.
    if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) {
      return Err(Errorf("cannot convert {} to int", Format(v)));
    }
    return Val::Int(static_cast<std::int64_t>(f));
  }
  if (v.type() == Val::Type::String) {
    std::string_view s = v.AsString();
    // std::from_chars does not accept a leading plus sign, so it is taken off first.
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be consumed: "12a" and " 12" fail, as does a number too large for 64
    // bits, which sets the error code.
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
      return Err(Errorf("cannot convert \"{}\" to int", v.AsString()));
    }
    return Val::Int(out);
  }
  return Err(InvalidArgument("int", v.TypeName()));
}

Result<Val> Float(Args a) {
  const Val& v = a[0];
  if (v.IsNumber()) return Val::Float(v.Number());
  if (v.type() == Val::Type::String) {
    std::string_view s = v.AsString();
    if (s.starts_with('+')) s.remove_prefix(1);
    double out = 0;
    // Exponents are accepted, so "1e3" gives 1000; as in Int, any leftover character makes the
    // conversion fail.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) {
      return Err(Errorf("cannot convert \"{}\" to float", v.AsString()));
    }
    return Val::Float(out);
  }
  return Err(InvalidArgument("float", v.TypeName()));
}

Result<Val> String(Args a) {
  if (a[0].type() == Val::Type::String) return a[0];
  return Val::OwnString(Format(a[0]));
}

Result<Val> TypeOf(Args a) { return Val::BorrowString(a[0].TypeName()); }

// Keys and Values walk the map in the same order, so the entries at one position of both results
// belong together.
Result<Val> Keys(Args a) {
  json::List out;
  out.reserve(a[0].AsMap().size());
  for (const auto& entry : a[0].AsMap()) out.emplace_back(entry.key);
  return Val::Own(std::move(out));
}

Result<Val> Values(Args a) {
  json::List out;
  out.reserve(a[0].AsMap().size());
  for (const auto& entry : a[0].AsMap()) out.push_back(entry.value);
  return Val::Own(std::move(out));
}

Result<Val> First(Args a) {
  if (a[0].IsNil()) return Val();
  if (a[0].type() != Val::Type::List) return Err(InvalidArgument("first", a[0].TypeName()));
  if (a[0].AsList().empty()) return Val();
  return a[0].Element(a[0].AsList().front());
}

Result<Val> Last(Args a) {
  if (a[0].IsNil()) return Val();
  if (a[0].type() != Val::Type::List) return Err(InvalidArgument("last", a[0].TypeName()));
  if (a[0].AsList().empty()) return Val();
  return a[0].Element(a[0].AsList().back());
}

using P = Param;
using T = Type;

// The columns follow the fields of Builtin. Parameters left out of the braces default to Any,
// which is why min and max, with empty braces, test their arguments themselves. A result of
// Unknown means the type depends on the arguments. The predicate rows omit the last field, leaving
// the function pointer null. Names must be unique, because the lookup takes the first match.
constexpr Builtin kBuiltins[] = {
    {"len", 1, 1, {P::Any}, T::Int, Predicate::None, Len},
    {"lower", 1, 1, {P::String}, T::String, Predicate::None, Lower},
    {"upper", 1, 1, {P::String}, T::String, Predicate::None, Upper},
    {"trim", 1, 2, {P::String, P::String}, T::String, Predicate::None, Trim},
    {"trimPrefix", 2, 2, {P::String, P::String}, T::String, Predicate::None, TrimPrefix},
    {"trimSuffix", 2, 2, {P::String, P::String}, T::String, Predicate::None, TrimSuffix},
    {"split", 2, 3, {P::String, P::String, P::Number}, T::Array, Predicate::None, Split},
    {"join", 1, 2, {P::Array, P::String}, T::String, Predicate::None, Join},
    {"replace", 3, 3, {P::String, P::String, P::String}, T::String, Predicate::None, Replace},
    {"hasPrefix", 2, 2, {P::String, P::String}, T::Bool, Predicate::None, HasPrefix},
    {"hasSuffix", 2, 2, {P::String, P::String}, T::Bool, Predicate::None, HasSuffix},
    {"indexOf", 2, 2, {P::String, P::String}, T::Int, Predicate::None, IndexOf},
    {"abs", 1, 1, {P::Number}, T::Unknown, Predicate::None, Abs},
    {"ceil", 1, 1, {P::Number}, T::Float, Predicate::None, Ceil},
    {"floor", 1, 1, {P::Number}, T::Float, Predicate::None, Floor},
    {"round", 1, 1, {P::Number}, T::Float, Predicate::None, Round},
    {"min", 1, -1, {}, T::Unknown, Predicate::None, Extreme<false>},
    {"max", 1, -1, {}, T::Unknown, Predicate::None, Extreme<true>},
    {"int", 1, 1, {P::Any}, T::Int, Predicate::None, Int},
    {"float", 1, 1, {P::Any}, T::Float, Predicate::None, Float},
    {"string", 1, 1, {P::Any}, T::String, Predicate::None, String},
    {"type", 1, 1, {P::Any}, T::String, Predicate::None, TypeOf},
    {"keys", 1, 1, {P::Map}, T::Array, Predicate::None, Keys},
    {"values", 1, 1, {P::Map}, T::Array, Predicate::None, Values},
    {"first", 1, 1, {P::Any}, T::Unknown, Predicate::None, First},
    {"last", 1, 1, {P::Any}, T::Unknown, Predicate::None, Last},
    {"all", 2, 2, {P::Collection}, T::Bool, Predicate::All},
    {"any", 2, 2, {P::Collection}, T::Bool, Predicate::Any},
    {"none", 2, 2, {P::Collection}, T::Bool, Predicate::NoneOf},
    {"one", 2, 2, {P::Collection}, T::Bool, Predicate::One},
    {"filter", 2, 2, {P::Collection}, T::Array, Predicate::Filter},
    {"map", 2, 2, {P::Collection}, T::Array, Predicate::Map},
    {"count", 2, 2, {P::Collection}, T::Int, Predicate::Count},
};

}  // namespace

const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    // The table has static storage, so the pointer stays valid for as long as a call node holds
    // it.
    if (b.name == name) return &b;
  }
  return nullptr;
}

bool IsPredicate(std::string_view name) {
  const Builtin* b = FindBuiltin(name);
  return b != nullptr && b->predicate != Predicate::None;
}

bool Accepts(Param p, Type t) {
  // An unknown type is let through because only the run-time value can settle it.
  if (t == Type::Unknown) return true;
  switch (p) {
    case Param::Any:
      return true;
    case Param::String:
      return t == Type::String;
    case Param::Number:
      return t == Type::Int || t == Type::Float;
    case Param::Array:
      return t == Type::Array;
    case Param::Map:
      return t == Type::Map;
    case Param::Collection:
      return t == Type::Array || t == Type::Map;
  }
  return false;
}

// At run time the value's type is known, so nothing is let through on doubt: nil satisfies Any
// alone.
bool Accepts(Param p, const Val& v) {
  switch (p) {
    case Param::Any:
      return true;
    case Param::String:
      return v.type() == Val::Type::String;
    case Param::Number:
      return v.IsNumber();
    case Param::Array:
      return v.type() == Val::Type::List;
    case Param::Map:
      return v.type() == Val::Type::Map;
    case Param::Collection:
      return v.type() == Val::Type::List || v.type() == Val::Type::Map;
  }
  return false;
}

Error InvalidArgument(std::string_view name, std::string_view type) {
  return Errorf("invalid argument for {} (type {})", name, type);
}

std::optional<std::int64_t> ToInteger(const Val& v) {
  if (v.type() == Val::Type::Int) return v.AsInt();
  if (v.type() != Val::Type::Float) return std::nullopt;
  const double f = v.AsFloat();
  // The first test refuses fractions and NaN, which differs even from itself. Infinity equals its
  // own truncation and is caught by the range test. The upper bound is exclusive because 2^63 does
  // not fit a signed 64-bit integer.
  if (f != std::trunc(f) || !(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(f);
}

}  // namespace agent::expr
