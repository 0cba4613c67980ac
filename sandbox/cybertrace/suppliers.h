#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json/value.h"

namespace agent::sandbox::cybertrace {

/// A supplier as a client asks CyberTrace to add it.
struct NewSupplier {
  std::string name;
  std::string status = "enabled";
  int confidence = 0;
  std::int64_t retention = 0;  // minutes
  std::string vendor;
};

/// One indicator of a put request.
struct Indicator {
  std::string value;
  json::Value context;  // an object, or null when the request had none
  json::Value tags;     // a list, or null when the request had none (tags stay as they were)
};

/// CyberTrace's suppliers and their indicators, safe to use from every server thread. Supplier
/// names are compared exactly (letter case counts). The built-in suppliers "FalsePositive" and
/// "InternalTI" always exist and cannot be deleted.
class SupplierStore {
 public:
  SupplierStore();

  enum class Change { kDone, kMissing, kRefused };

  /// The supplier list as CyberTrace answers it: [{"name", "status"}], by name.
  json::List List() const;
  /// Every supplier as Describe gives it, with "built_in" and "indicators_count", by name.
  json::List All() const;
  /// {"name", "status", "confidence", "retention", "vendor"}, or none.
  std::optional<json::Value> Describe(std::string_view name) const;
  /// The same with "indicators": [{"indicator", "context", "tags"}] sorted by value.
  std::optional<json::Value> DescribeWithIndicators(std::string_view name) const;

  /// Adds the supplier; false when one of that name exists.
  bool Create(const NewSupplier& supplier);
  /// kRefused for a built-in supplier.
  Change Delete(std::string_view name);
  bool Exists(std::string_view name) const;

  /// Adds or replaces the `indicators` not marked in `refused`; false when there is no such
  /// supplier. An indicator put again gets the new context, and the new tags when it has any.
  bool Put(std::string_view name, std::vector<Indicator> indicators,
           const std::vector<bool>& refused);
  /// Removes the `values` not marked in `refused`; values that are not there are skipped. False
  /// when there is no such supplier.
  bool Remove(std::string_view name, const std::vector<std::string>& values,
              const std::vector<bool>& refused);

  /// Back to the built-in suppliers, with no indicators.
  void Clear();

 private:
  struct Stored {
    json::Value context;
    json::Value tags;
  };
  struct Supplier {
    NewSupplier spec;
    bool built_in = false;
    std::unordered_map<std::string, Stored> indicators;
  };

  static json::Map Encode(const Supplier& supplier);
  void AddBuiltInsLocked();

  mutable std::shared_mutex mutex_;
  std::map<std::string, Supplier, std::less<>> suppliers_;
};

}  // namespace agent::sandbox::cybertrace
