/*
 * Keeps the reputation lists in memory in creation order, with a map from lower-cased external key
 * to position in the vector. Changes take the mutex exclusively and reads share it; answers are
 * JSON copies, so no reference to a list leaves the lock. Since the map stores positions, a change
 * to the vector has to be matched in the map before the lock is released: creation adds an entry,
 * deletion rebuilds the map, and clearing empties both.
 */
#include "sandbox/nad/lists.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox::nad {
namespace {

// Folds ASCII letters only, whatever the locale, so names that differ in the case of a non-ASCII
// letter count as different.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

// Only `text` is lowered here, so a part holding an ASCII capital could never match; Search lowers
// it once for the whole scan.
bool ContainsIgnoringCase(std::string_view text, std::string_view lowered_part) {
  if (lowered_part.empty()) return true;
  return Lowered(text).find(lowered_part) != std::string::npos;
}

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Time(std::int64_t micros) {
  return rfc3339::Format(micros, 0, rfc3339::Fraction::Micros);
}

}  // namespace

json::Map ListStore::Encode(const List& list) {
  return json::Map{{"id", static_cast<double>(list.id)},
                   {"name", list.spec.name},
                   {"external_key", list.spec.external_key},
                   {"color", list.spec.color},
                   {"type", list.spec.type},
                   {"description", list.spec.description},
                   {"items_count", static_cast<double>(list.values.size())},
                   {"created", Time(list.created)},
                   {"modified", Time(list.modified)}};
}

// An external key wins over a name: with one list named "x" and another keyed "X", looking up "x"
// with `or_name` gives the second.
std::optional<std::size_t> ListStore::FindLocked(std::string_view key, bool or_name) const {
  const std::string lowered = Lowered(key);
  if (const auto it = by_key_.find(lowered); it != by_key_.end()) return it->second;
  if (!or_name) return std::nullopt;
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    if (Lowered(lists_[i].spec.name) == lowered) return i;
  }
  return std::nullopt;
}

// Erasing shifts every later list down by one: after dropping index 1 of 3, the former index 2 is
// index 1, and its old map entry would point past the end.
void ListStore::ReindexLocked() {
  by_key_.clear();
  for (std::size_t i = 0; i < lists_.size(); ++i) {
    if (!lists_[i].spec.external_key.empty()) by_key_[Lowered(lists_[i].spec.external_key)] = i;
  }
}

std::optional<json::Value> ListStore::Create(const NewList& list) {
  const std::int64_t now = NowMicros();
  const std::string name = Lowered(list.name);
  const std::string key = Lowered(list.external_key);
  // The checks and the insertion share one exclusive lock; otherwise two requests creating the
  // same name could both pass the checks.
  std::unique_lock lock(mutex_);
  if (!key.empty() && by_key_.contains(key)) return std::nullopt;
  for (const List& existing : lists_) {
    if (Lowered(existing.spec.name) == name) return std::nullopt;
  }
  List& created =
      lists_.emplace_back(List{.id = next_id_++, .spec = list, .created = now, .modified = now});
  if (!key.empty()) by_key_[key] = lists_.size() - 1;
  return json::Value(Encode(created));
}

std::vector<json::Value> ListStore::Search(std::string_view text) const {
  const std::string part = Lowered(text);
  std::vector<json::Value> found;
  std::shared_lock lock(mutex_);
  for (const List& list : lists_) {
    if (ContainsIgnoringCase(list.spec.name, part) ||
        ContainsIgnoringCase(list.spec.description, part)) {
      found.push_back(Encode(list));
    }
  }
  return found;
}

bool ListStore::Exists(std::string_view key) const {
  std::shared_lock lock(mutex_);
  return FindLocked(key, false).has_value();
}

bool ListStore::Add(std::string_view key, std::vector<std::string> values) {
  std::unique_lock lock(mutex_);
  const auto index = FindLocked(key, false);
  if (!index) return false;
  List& list = lists_[*index];
  for (std::string& value : values) list.values.insert(std::move(value));
  // The time moves even when nothing was new to the set.
  list.modified = NowMicros();
  return true;
}

bool ListStore::Remove(std::string_view key, const std::vector<std::string>& values) {
  std::unique_lock lock(mutex_);
  const auto index = FindLocked(key, false);
  if (!index) return false;
  List& list = lists_[*index];
  for (const std::string& value : values) list.values.erase(value);
  list.modified = NowMicros();
  return true;
}

std::optional<json::Value> ListStore::Describe(std::string_view key) const {
  std::vector<std::string> values;
  json::Map out;
  {
    std::shared_lock lock(mutex_);
    const auto index = FindLocked(key, true);
    if (!index) return std::nullopt;
    const List& list = lists_[*index];
    out = Encode(list);
    values.assign(list.values.begin(), list.values.end());
  }
  // The set has no defined order, so its copy is sorted to give repeatable answers, after the lock
  // is released so that writers need not wait for it.
  std::sort(values.begin(), values.end());
  out.Set("values", json::List(std::make_move_iterator(values.begin()),
                               std::make_move_iterator(values.end())));
  return json::Value(std::move(out));
}

json::List ListStore::All() const {
  json::List out;
  std::shared_lock lock(mutex_);
  for (const List& list : lists_) out.push_back(Encode(list));
  return out;
}

bool ListStore::Drop(std::string_view key) {
  std::unique_lock lock(mutex_);
  const auto index = FindLocked(key, true);
  if (!index) return false;
  lists_.erase(lists_.begin() + static_cast<std::ptrdiff_t>(*index));
  ReindexLocked();
  return true;
}

// The id counter is left running, so lists created afterwards do not reuse the ids of cleared
// ones.
void ListStore::Clear() {
  std::unique_lock lock(mutex_);
  lists_.clear();
  by_key_.clear();
}

}  // namespace agent::sandbox::nad
