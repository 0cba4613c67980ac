/*
 * Keeps the suppliers and their indicators in memory, behind a shared mutex: readers may run
 * together, while a change has the store to itself. Each public method takes the lock once and
 * returns copies, so callers never hold references into the store. A caller that makes several
 * calls must expect changes in between, which is why the changing methods look the supplier up
 * again and report when it is missing. The built-in suppliers are present from construction,
 * cannot be deleted and survive Clear.
 */
#include "sandbox/cybertrace/suppliers.h"

#include <algorithm>
#include <mutex>

namespace agent::sandbox::cybertrace {
namespace {

// The request reader refuses to add suppliers with these names, from its own copy of the list.
constexpr std::string_view kBuiltIns[] = {"FalsePositive", "InternalTI"};

// A position past the end counts as not refused, so an empty list of flags refuses nothing.
bool Marked(const std::vector<bool>& refused, std::size_t i) {
  return i < refused.size() && refused[i];
}

}  // namespace

// No lock is needed, as no other thread can reach the object during construction.
SupplierStore::SupplierStore() { AddBuiltInsLocked(); }

// Takes no lock itself: once the store is shared, the caller must hold the mutex exclusively.
// Locking here would deadlock Clear, which already holds it.
void SupplierStore::AddBuiltInsLocked() {
  for (std::string_view name : kBuiltIns) {
    suppliers_.emplace(
        std::string(name),
        Supplier{.spec = {.name = std::string(name), .confidence = 100}, .built_in = true});
  }
}

json::Map SupplierStore::Encode(const Supplier& supplier) {
  return json::Map{{"name", supplier.spec.name},
                   {"status", supplier.spec.status},
                   {"confidence", supplier.spec.confidence},
                   {"retention", static_cast<double>(supplier.spec.retention)},
                   {"vendor", supplier.spec.vendor}};
}

// Gives only name and status; Describe and All give the remaining fields.
json::List SupplierStore::List() const {
  json::List out;
  std::shared_lock lock(mutex_);
  for (const auto& [name, supplier] : suppliers_) {
    out.push_back(json::Map{{"name", name}, {"status", supplier.spec.status}});
  }
  return out;
}

json::List SupplierStore::All() const {
  json::List out;
  std::shared_lock lock(mutex_);
  for (const auto& [name, supplier] : suppliers_) {
    json::Map described = Encode(supplier);
    described.Set("built_in", supplier.built_in);
    described.Set("indicators_count", static_cast<double>(supplier.indicators.size()));
    out.push_back(std::move(described));
  }
  return out;
}

std::optional<json::Value> SupplierStore::Describe(std::string_view name) const {
  std::shared_lock lock(mutex_);
  const auto it = suppliers_.find(name);
  if (it == suppliers_.end()) return std::nullopt;
  return json::Value(Encode(it->second));
}

std::optional<json::Value> SupplierStore::DescribeWithIndicators(std::string_view name) const {
  json::Map out;
  json::List indicators;
  {
    // The lock covers only the copying. The sort below works on the copies, so it does not hold up
    // writers.
    std::shared_lock lock(mutex_);
    const auto it = suppliers_.find(name);
    if (it == suppliers_.end()) return std::nullopt;
    out = Encode(it->second);
    indicators.reserve(it->second.indicators.size());
    for (const auto& [value, stored] : it->second.indicators) {
      json::Map indicator{{"indicator", value}};
      // Context and tags that were not given are left out instead of being shown as null.
      if (!stored.context.IsNull()) indicator.Set("context", stored.context);
      if (!stored.tags.IsNull()) indicator.Set("tags", stored.tags);
      indicators.push_back(std::move(indicator));
    }
  }
  std::sort(indicators.begin(), indicators.end(), [](const json::Value& a, const json::Value& b) {
    return *a.Find("indicator")->AsString() < *b.Find("indicator")->AsString();
  });
  out.Set("indicators", std::move(indicators));
  return json::Value(std::move(out));
}

bool SupplierStore::Create(const NewSupplier& supplier) {
  std::unique_lock lock(mutex_);
  // Does not overwrite: if the name is taken, the existing supplier keeps its settings and
  // indicators, and the result is false.
  return suppliers_.emplace(supplier.name, Supplier{.spec = supplier}).second;
}

SupplierStore::Change SupplierStore::Delete(std::string_view name) {
  std::unique_lock lock(mutex_);
  const auto it = suppliers_.find(name);
  if (it == suppliers_.end()) return Change::kMissing;
  if (it->second.built_in) return Change::kRefused;
  suppliers_.erase(it);
  return Change::kDone;
}

// The answer may be outdated as soon as the lock is released, so it serves for an early reply and
// not as a guarantee for a later Put or Remove.
bool SupplierStore::Exists(std::string_view name) const {
  std::shared_lock lock(mutex_);
  return suppliers_.find(name) != suppliers_.end();
}

bool SupplierStore::Put(std::string_view name, std::vector<Indicator> indicators,
                        const std::vector<bool>& refused) {
  std::unique_lock lock(mutex_);
  const auto it = suppliers_.find(name);
  if (it == suppliers_.end()) return false;
  auto& stored = it->second.indicators;
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    if (Marked(refused, i)) continue;
    Indicator& indicator = indicators[i];
    // Finds the stored indicator or creates it, so putting a value again updates it and adds no
    // duplicate. Context is overwritten each time, tags only when given: a value stored with tags
    // ["a"] and put again without tags keeps ["a"].
    Stored& slot = stored[std::move(indicator.value)];
    slot.context = std::move(indicator.context);
    if (!indicator.tags.IsNull()) slot.tags = std::move(indicator.tags);
  }
  return true;
}

bool SupplierStore::Remove(std::string_view name, const std::vector<std::string>& values,
                           const std::vector<bool>& refused) {
  std::unique_lock lock(mutex_);
  const auto it = suppliers_.find(name);
  if (it == suppliers_.end()) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Erasing a value that is not stored does nothing, so deleting unknown indicators still
    // succeeds.
    if (!Marked(refused, i)) it->second.indicators.erase(values[i]);
  }
  return true;
}

// Emptying and refilling happen under one exclusive lock, so no reader sees the store without its
// built-in suppliers.
void SupplierStore::Clear() {
  std::unique_lock lock(mutex_);
  suppliers_.clear();
  AddBuiltInsLocked();
}

}  // namespace agent::sandbox::cybertrace
