/*
 * Implements the flat sorted map behind json::Value and the lookups on it. Find, Set and Erase
 * share one binary search, which is correct only while entries_ is sorted with unique keys. Set
 * keeps that state by inserting at the position found, while FromUnsorted establishes it for a
 * whole batch.
 */
#include "json/value.h"

#include <algorithm>

#include "json/stable_sort.h"

namespace agent::json {
namespace {

auto LowerBound(auto& entries, std::string_view key) {
  // This byte order must agree with KeyLess, which FromUnsorted sorts by, or lookups would miss
  // existing keys.
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const Map::Entry& e, std::string_view k) { return e.key < k; });
}

}  // namespace

Map::Map(std::initializer_list<std::pair<std::string, Value>> entries) {
  for (const auto& [k, v] : entries) Set(k, v);
}

const Value* Map::Find(std::string_view key) const {
  auto it = LowerBound(entries_, key);
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

Value* Map::Find(std::string_view key) {
  auto it = LowerBound(entries_, key);
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

Value& Map::Set(std::string key, Value value) {
  auto it = LowerBound(entries_, key);
  if (it != entries_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  // Insertion shifts later entries and may reallocate, so pointers from earlier Find or Set calls
  // do not survive it.
  return entries_.insert(it, Entry{std::move(key), std::move(value)})->value;
}

bool Map::Erase(std::string_view key) {
  auto it = LowerBound(entries_, key);
  if (it == entries_.end() || it->key != key) return false;
  entries_.erase(it);
  return true;
}

Map Map::FromUnsorted(std::vector<Entry> entries) {
  StableSort(entries, [](const Entry& a, const Entry& b) { return KeyLess(a.key, b.key); });
  // A duplicated key keeps its last value, as JSON decoders commonly do.
  std::size_t kept = 0;
  // Compacts in place: the first `kept` entries are final and unique. For keys a, a, b the second
  // a overwrites the first one's value, b moves from index 2 to 1, and the tail is erased.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[kept - 1].key == entries[i].key) {
      entries[kept - 1].value = std::move(entries[i].value);
    } else {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  Map m;
  m.entries_ = std::move(entries);
  return m;
}

const Value* Value::Find(std::string_view key) const {
  const Map* m = AsMap();
  return m != nullptr ? m->Find(key) : nullptr;
}

std::string_view Value::KindName() const {
  static constexpr std::string_view kNames[] = {"null", "bool", "number", "string", "list", "map"};
  // Indexed by variant alternative, so the names must follow the order of Value::Storage.
  return kNames[v_.index()];
}

}  // namespace agent::json
