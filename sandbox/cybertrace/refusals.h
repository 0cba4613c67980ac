#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "json/value.h"

namespace agent::sandbox::cybertrace {

enum class IndicatorOperation { kPut, kDelete };

/// Chosen indicator values CyberTrace refuses, as it refuses values it cannot take: the request
/// is accepted in part and answered 202 with the refused values, `per_entry` of them in each
/// entry of the answer, so a client must read every entry to learn all of them.
struct RefusalRule {
  std::unordered_set<std::string> values;  // refused exactly
  std::vector<std::string> contains;       // refused when the value contains one of these
  std::string reason = "Indicator is not valid";
  std::string status;  // the entries' "status"; empty: a text naming the operation
  std::optional<IndicatorOperation> operation = IndicatorOperation::kPut;  // none: both
  std::size_t per_entry = 1;
};

/// {"values": ["v"], "contains": [":"], "reason": "...", "status": "...", "operation": "put" |
///  "delete" | "any", "per_entry": 1}: "values" or "contains" is required.
Result<RefusalRule> ParseRefusalRule(const json::Value& value);
json::Value ToJson(const RefusalRule& rule);

/// The refusal rules in force; safe to use from every server thread.
class Refusals {
 public:
  void Add(RefusalRule rule);
  void Clear();
  json::List Rules() const;

  /// Marks in `refused` (one flag per value) the values a rule refuses and returns the 202 body
  /// that names them: [{"status", "error_indicators": [{"indicator", "reason"}]}, ...], the
  /// refusals of each rule in request order, `per_entry` to an entry. None when nothing is
  /// refused.
  std::optional<json::Value> Check(IndicatorOperation operation,
                                   const std::vector<const std::string*>& values,
                                   std::vector<bool>& refused) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RefusalRule> rules_;
};

}  // namespace agent::sandbox::cybertrace
