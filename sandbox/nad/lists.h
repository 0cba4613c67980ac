#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "json/value.h"

namespace agent::sandbox::nad {

/// A reputation list as a client asks NAD to create it.
struct NewList {
  std::string name;
  std::string external_key;  // empty: a list no dynamic path reaches
  std::string color;
  std::string type;
  std::string description;
};

/// NAD's reputation lists and their values, safe to use from every server thread.
///
/// Letter case: names and external keys are unique regardless of letter case, and a dynamic
/// path finds its list regardless of letter case too (the server compares them as a
/// case-insensitive collation does); a list keeps the spelling it was created with.
class ListStore {
 public:
  /// The new list as NAD answers it, or none when a list of that name or external key exists.
  std::optional<json::Value> Create(const NewList& list);

  /// Every list whose name or description contains `text` (letter case ignored), as NAD answers
  /// them, oldest first. An empty `text` matches every list.
  std::vector<json::Value> Search(std::string_view text) const;

  /// Whether a dynamic path with `key` reaches a list.
  bool Exists(std::string_view key) const;
  /// Adds `values` to the list reached by `key`; false when no list is. Values already there
  /// stay once.
  bool Add(std::string_view key, std::vector<std::string> values);
  /// Removes `values` from the list reached by `key`; values that are not there are skipped.
  /// False when no list is reached.
  bool Remove(std::string_view key, const std::vector<std::string>& values);

  /// The list reached by `key` (or, failing that, named `key`) with its values sorted.
  std::optional<json::Value> Describe(std::string_view key) const;
  /// Every list as NAD answers it, oldest first.
  json::List All() const;
  /// Deletes the list reached by `key` (or named `key`); false when there is none.
  bool Drop(std::string_view key);
  void Clear();

 private:
  struct List {
    std::uint64_t id = 0;
    NewList spec;
    std::int64_t created = 0;
    std::int64_t modified = 0;
    std::unordered_set<std::string> values;
  };

  static json::Map Encode(const List& list);
  /// The index of the list reached by `key`; the caller holds the lock.
  std::optional<std::size_t> FindLocked(std::string_view key, bool or_name) const;
  void ReindexLocked();

  mutable std::shared_mutex mutex_;
  std::vector<List> lists_;                              // oldest first
  std::unordered_map<std::string, std::size_t> by_key_;  // lower-cased external key -> index
  std::uint64_t next_id_ = 1;
};

}  // namespace agent::sandbox::nad
