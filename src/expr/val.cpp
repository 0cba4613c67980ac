/*
 * Implements the run-time value of expressions: a type tag with a small scalar, a string view or a
 * pointer to a json list or map. Strings, lists and maps refer to storage elsewhere, which either
 * `owner_` keeps alive or the caller must. Of, OfMap and Own bring json in and ToJson takes it
 * back out, while Equal and Format work on the finished values.
 */
#include "expr/val.h"

#include <fmt/format.h>

#include <cmath>

#include "json/json.h"

namespace agent::expr {

namespace {

// Each run-time type has the number of its static type, so that one TypeName serves both.
constexpr bool SameNumber(Val::Type a, Type b) {
  return static_cast<int>(a) == static_cast<int>(b);
}
// TypeName casts one enum to the other, so renumbering either has to break the build here. Unknown
// takes 0 on the static side, which puts Nil at 1 in both.
static_assert(SameNumber(Val::Type::Nil, Type::Nil) && SameNumber(Val::Type::Bool, Type::Bool) &&
              SameNumber(Val::Type::Int, Type::Int) && SameNumber(Val::Type::Float, Type::Float) &&
              SameNumber(Val::Type::String, Type::String) &&
              SameNumber(Val::Type::List, Type::Array) && SameNumber(Val::Type::Map, Type::Map));

}  // namespace

Val Val::Bool(bool b) { return Val(Type::Bool, {.b = b}); }

Val Val::Int(std::int64_t i) { return Val(Type::Int, {.i = i}); }

Val Val::Float(double f) { return Val(Type::Float, {.f = f}); }

Val Val::BorrowString(std::string_view s) {
  Val v;
  v.type_ = Type::String;
  v.str_ = s;
  return v;
}

// Scalars are copied out and need no owner. The others point into `value`, so with a null `owner`
// the caller must keep it alive. Json numbers become Float, even whole ones.
Val Val::Of(const json::Value& value, std::shared_ptr<const json::Value> owner) {
  Val v;
  if (const bool* b = value.AsBool()) return Bool(*b);
  if (const double* d = value.AsNumber()) return Float(*d);
  if (const std::string* s = value.AsString()) {
    v = BorrowString(*s);
  } else if (const json::List* l = value.AsList()) {
    v = Val(Type::List, {.list = l});
  } else if (const json::Map* m = value.AsMap()) {
    v = OfMap(*m);
  } else {
    return v;
  }
  v.owner_ = std::move(owner);
  return v;
}

Val Val::OfMap(const json::Map& m) { return Val(Type::Map, {.map = &m}); }

Val Val::Own(json::Value value) {
  auto owner = std::make_shared<const json::Value>(std::move(value));
  // The reference is taken first because argument order is unspecified: `Of(*owner,
  // std::move(owner))` could dereference an already emptied pointer.
  const json::Value& stored = *owner;
  return Of(stored, std::move(owner));
}

// Copies the owner along with the rest, so `part` must lie in the storage this string views.
Val Val::Substring(std::string_view part) const {
  Val v = *this;
  v.str_ = part;
  return v;
}

// The result has no owner and must not outlive the storage this value refers to.
Val Val::Borrowed() const {
  // Built field by field: copying the owner only to drop it would touch its shared count, which
  // all threads running the same program would contend on.
  Val v;
  v.type_ = type_;
  v.p_ = p_;
  v.str_ = str_;
  return v;
}

json::Value Val::ToJson() const {
  switch (type_) {
    case Type::Nil:
      return nullptr;
    case Type::Bool:
      return p_.b;
    case Type::Int:
      return static_cast<double>(p_.i);
    case Type::Float:
      return p_.f;
    case Type::String:
      return str_;
    case Type::List:
      return *p_.list;
    case Type::Map:
      return *p_.map;
  }
  return nullptr;
}

std::string_view Val::TypeName() const { return expr::TypeName(static_cast<expr::Type>(type_)); }

bool Equal(const Val& a, const Val& b) {
  if (a.IsNumber() && b.IsNumber()) {
    // Two ints are compared as integers, because 9007199254740993 and 9007199254740992 are the
    // same number as doubles. Mixed pairs go through Number(), so 3 equals 3.0.
    if (a.type() == Val::Type::Int && b.type() == Val::Type::Int) return a.AsInt() == b.AsInt();
    return a.Number() == b.Number();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Val::Type::Nil:
      return true;
    case Val::Type::Bool:
      return a.AsBool() == b.AsBool();
    case Val::Type::String:
      return a.AsString() == b.AsString();
    case Val::Type::List:
      // The same object is equal without walking its elements.
      return &a.AsList() == &b.AsList() || a.AsList() == b.AsList();
    case Val::Type::Map:
      return &a.AsMap() == &b.AsMap() || a.AsMap() == b.AsMap();
    default:
      return false;
  }
}

std::string Format(const Val& v) {
  switch (v.type()) {
    case Val::Type::Nil:
      return "<nil>";
    case Val::Type::Bool:
      return v.AsBool() ? "true" : "false";
    case Val::Type::Int:
      return fmt::format("{}", v.AsInt());
    case Val::Type::Float: {
      // Handled before AppendNumber, since JSON has no spelling for NaN or infinity.
      if (std::isnan(v.AsFloat())) return "NaN";
      if (std::isinf(v.AsFloat())) return v.AsFloat() > 0 ? "+Inf" : "-Inf";
      std::string out;
      json::AppendNumber(out, v.AsFloat());
      return out;
    }
    case Val::Type::String:
      return std::string(v.AsString());
    case Val::Type::List:
    case Val::Type::Map:
      // Strings inside a list or map come out quoted, as JSON, while a string on its own is
      // returned bare.
      return json::Encode(v.ToJson());
  }
  return {};
}

}  // namespace agent::expr
