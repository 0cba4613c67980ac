#include "tools/flatter/flatter.h"

#include <charconv>
#include <utility>
#include <vector>

namespace agent::flatter {

namespace {

/// A leaf that equals its kind's zero value.
bool IsZeroLeaf(const json::Value& value) {
  if (const bool* b = value.AsBool()) return !*b;
  if (const double* d = value.AsNumber()) return *d == 0.0;
  if (const std::string* s = value.AsString()) return s->empty();
  return false;
}

/// One walk over a value, growing and shrinking a single path buffer instead of building a
/// string per level. Leaves are collected in walking order and sorted into a map once at the
/// end: inserting each into a sorted map would make a list of n leaves cost n squared.
class Walker {
 public:
  explicit Walker(const FlattenOptions& options) : options_(options) {}

  void Walk(const json::Value& value, std::string& path) {
    if (value.IsNull()) return;
    if (const json::Map* map = value.AsMap()) {
      if (map->empty()) return StoreUnlessSkipped(path, value);
      for (const auto& entry : *map) {
        if (!entry.key.empty()) Child(entry.value, path, entry.key);
      }
      return;
    }
    if (const json::List* list = value.AsList()) {
      if (list->empty()) return StoreUnlessSkipped(path, value);
      char digits[24];
      for (std::size_t i = 0; i < list->size(); ++i) {
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, i);
        (void)ec;  // a size_t always fits
        Child((*list)[i], path, std::string_view(digits, static_cast<std::size_t>(end - digits)));
      }
      return;
    }
    if (options_.skipZero && IsZeroLeaf(value)) return;
    leaves_.push_back({path, value});
  }

  json::Map Take() && { return json::Map::FromUnsorted(std::move(leaves_)); }

 private:
  void StoreUnlessSkipped(const std::string& path, const json::Value& empty_container) {
    if (!options_.skipZero) leaves_.push_back({path, empty_container});
  }

  void Child(const json::Value& value, std::string& path, std::string_view part) {
    const std::size_t mark = path.size();
    if (!path.empty()) path += options_.delimiter;
    path += part;
    Walk(value, path);
    path.resize(mark);
  }

  const FlattenOptions& options_;
  /// Later duplicates win when sorted, as they would by replacing.
  std::vector<json::Map::Entry> leaves_;
};

}  // namespace

json::Value Flatten(const json::Value& value, std::string_view prefix,
                    const FlattenOptions& options) {
  Walker walker(options);
  std::string path(prefix);
  walker.Walk(value, path);
  json::Map result = std::move(walker).Take();
  if (result.empty()) return json::Value();
  if (json::Value* whole = result.Find("")) return std::move(*whole);
  return json::Value(std::move(result));
}

}  // namespace agent::flatter
