#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace agent::json {

class Value;

/// An object: entries kept sorted by key (byte order), keys unique. A flat sorted vector builds,
/// copies and iterates faster than a node-based map for the small objects of indicator records.
class Map {
 public:
  struct Entry;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  Map() = default;
  Map(std::initializer_list<std::pair<std::string, Value>> entries);

  /// The value under `key`, or nullptr.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  /// Inserts or replaces; returns the stored value.
  Value& Set(std::string key, Value value);
  /// Removes `key`; returns whether it was there.
  bool Erase(std::string_view key);
  /// Takes entries in any order with unique keys and sorts them once; used by parsers.
  static Map FromUnsorted(std::vector<Entry> entries);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }

  friend bool operator==(const Map& a, const Map& b);

 private:
  std::vector<Entry> entries_;
};

using List = std::vector<Value>;

/// A record value: null, boolean, number (double), text, list or map. Generators, transforms and
/// sinks all work on this one type; numbers are doubles as in JSON.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, double, std::string, List, Map>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(int i) : v_(static_cast<double>(i)) {}
  Value(long i) : v_(static_cast<double>(i)) {}
  Value(long long i) : v_(static_cast<double>(i)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}

  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool IsBool() const { return std::holds_alternative<bool>(v_); }
  bool IsNumber() const { return std::holds_alternative<double>(v_); }
  bool IsString() const { return std::holds_alternative<std::string>(v_); }
  bool IsList() const { return std::holds_alternative<List>(v_); }
  bool IsMap() const { return std::holds_alternative<Map>(v_); }

  /// Typed access; nullptr when the value is of another kind.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const double* AsNumber() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  const Map* AsMap() const { return std::get_if<Map>(&v_); }
  List* AsList() { return std::get_if<List>(&v_); }
  Map* AsMap() { return std::get_if<Map>(&v_); }
  std::string* AsString() { return std::get_if<std::string>(&v_); }

  /// Member of a map, or nullptr (also when this is not a map).
  const Value* Find(std::string_view key) const;

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  /// "null", "bool", "number", "string", "list", "map".
  std::string_view KindName() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_ = nullptr;
};

struct Map::Entry {
  std::string key;
  Value value;
  friend bool operator==(const Entry& a, const Entry& b) = default;
};

inline bool operator==(const Map& a, const Map& b) { return a.entries_ == b.entries_; }

}  // namespace agent::json
