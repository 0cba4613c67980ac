#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "expr/type.h"
#include "json/value.h"

namespace agent::expr {

/// The evaluator's value. Scalars are held inline; strings, lists and maps are referenced, either
/// inside the record or the program (borrowed: no owner, no copy) or inside a computed
/// json::Value that the value shares ownership of. Integers and floats are distinct, as in the
/// language: record numbers are floats, literals without a fraction and counts are integers.
class Val {
 public:
  /// The static types without Unknown, numbered alike so that both share one TypeName.
  enum class Type : std::uint8_t { Nil = 1, Bool, Int, Float, String, List, Map };

  Val() = default;
  static Val Bool(bool b);
  static Val Int(std::int64_t i);
  static Val Float(double f);
  /// A view into text that outlives the evaluation (record or program).
  static Val BorrowString(std::string_view s);
  /// A reference to a record or program value; `owner` keeps computed data alive.
  static Val Of(const json::Value& v, std::shared_ptr<const json::Value> owner = nullptr);
  /// A reference to a map outside any json::Value (the record itself).
  static Val OfMap(const json::Map& m);
  /// Takes ownership of a computed value.
  static Val Own(json::Value v);
  static Val OwnString(std::string s) { return Own(json::Value(std::move(s))); }

  Type type() const { return type_; }
  bool IsNil() const { return type_ == Type::Nil; }
  bool IsNumber() const { return type_ == Type::Int || type_ == Type::Float; }
  bool AsBool() const { return p_.b; }
  std::int64_t AsInt() const { return p_.i; }
  double AsFloat() const { return p_.f; }
  /// The number as a double, for Int and Float.
  double Number() const { return type_ == Type::Int ? static_cast<double>(p_.i) : p_.f; }
  std::string_view AsString() const { return str_; }
  const json::List& AsList() const { return *p_.list; }
  const json::Map& AsMap() const { return *p_.map; }

  /// A string that is part of this one's text (a substring), sharing its owner.
  Val Substring(std::string_view part) const;
  /// An element of this list or map, sharing its owner.
  Val Element(const json::Value& element) const { return Of(element, owner_); }

  /// The same value without ownership; valid while the owner lives (program constants).
  Val Borrowed() const;

  /// A copy as a record value; integers become doubles.
  json::Value ToJson() const;

  /// "nil", "bool", "int", "float", "string", "array", "map".
  std::string_view TypeName() const;

 private:
  union Payload {
    bool b;
    std::int64_t i = 0;
    double f;
    const json::List* list;
    const json::Map* map;
  };

  Val(Type type, Payload payload) : type_(type), p_(payload) {}

  Type type_ = Type::Nil;
  Payload p_;
  std::string_view str_;
  std::shared_ptr<const json::Value> owner_;
};

/// Equality as the language defines it: numbers by value across int and float, strings by bytes,
/// lists and maps deeply; values of different types are unequal.
bool Equal(const Val& a, const Val& b);

/// The text `string(v)` gives: integral floats without a fraction, lists and maps as JSON.
std::string Format(const Val& v);

}  // namespace agent::expr
