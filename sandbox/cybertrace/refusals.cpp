/*
 * Reads refusal rules from JSON, keeps them in order under a mutex, and applies them to the values
 * of a put or a deletion. A rule is parsed completely before it is added, so the stored rules have
 * at least one thing to match and a usable entry size. Check walks the rules over the values, sets
 * a flag for each refused position and builds the answer body. The caller then passes the flags to
 * the supplier store, which skips those positions.
 */
#include "sandbox/cybertrace/refusals.h"

#include <algorithm>

namespace agent::sandbox::cybertrace {
namespace {

// Gives an empty list when the key is absent or null. Empty texts are rejected because an empty
// "contains" part is found in every value and would make the rule refuse everything.
Result<std::vector<std::string>> Texts(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return out;
  if (!v->IsList()) return Err(Errorf("\"{}\" must be a list of texts", key));
  for (const json::Value& item : *v->AsList()) {
    if (!item.IsString() || item.AsString()->empty()) {
      return Err(Errorf("\"{}\" must be a list of non-empty texts", key));
    }
    out.push_back(*item.AsString());
  }
  return out;
}

// An absent or null key gives an empty optional, which lets the caller keep the rule's default; an
// empty text counts as given.
Result<std::optional<std::string>> Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return std::optional<std::string>();
  if (!v->IsString()) return Err(Errorf("\"{}\" must be text", key));
  return std::optional<std::string>(*v->AsString());
}

bool Refuses(const RefusalRule& rule, IndicatorOperation operation, const std::string& value) {
  if (rule.operation && *rule.operation != operation) return false;
  if (rule.values.contains(value)) return true;
  return std::any_of(rule.contains.begin(), rule.contains.end(), [&](const std::string& part) {
    return value.find(part) != std::string::npos;
  });
}

}  // namespace

Result<RefusalRule> ParseRefusalRule(const json::Value& value) {
  if (!value.IsMap()) return Err("a refusal rule must be an object");
  RefusalRule rule;
  AGENT_TRY_ASSIGN(const std::vector<std::string> values, Texts(value, "values"));
  rule.values.insert(values.begin(), values.end());
  AGENT_TRY_ASSIGN(rule.contains, Texts(value, "contains"));
  // Such a rule could never match a value, so it is reported as a mistake instead of being stored.
  if (rule.values.empty() && rule.contains.empty()) {
    return Err("a refusal rule needs \"values\" or \"contains\"");
  }
  AGENT_TRY_ASSIGN(const std::optional<std::string> reason, Text(value, "reason"));
  if (reason) rule.reason = *reason;
  AGENT_TRY_ASSIGN(const std::optional<std::string> status, Text(value, "status"));
  if (status) rule.status = *status;
  AGENT_TRY_ASSIGN(const std::optional<std::string> operation, Text(value, "operation"));
  // An empty optional equals none of these texts, so a missing "operation" passes through all
  // branches and leaves the default, put, as does "put" itself.
  if (operation == "delete") {
    rule.operation = IndicatorOperation::kDelete;
  } else if (operation == "any") {
    rule.operation.reset();
  } else if (operation && operation != "put") {
    return Err(Errorf("unknown operation \"{}\": use put, delete or any", *operation));
  }
  if (const json::Value* per_entry = value.Find("per_entry"); per_entry != nullptr) {
    const double* n = per_entry->AsNumber();
    // The range is tested before the conversion, which keeps the conversion within what
    // std::size_t holds. The comparison then rejects fractions: 2.5 converts to 2, which differs
    // from 2.5.
    if (n == nullptr || *n < 1 || *n > 1e6 ||
        *n != static_cast<double>(static_cast<std::size_t>(*n))) {
      return Err("\"per_entry\" must be a whole number from 1 to 1000000");
    }
    rule.per_entry = static_cast<std::size_t>(*n);
  }
  return rule;
}

json::Value ToJson(const RefusalRule& rule) {
  // The set has no fixed order, so the values are sorted to make the listing the same each time.
  std::vector<std::string> values(rule.values.begin(), rule.values.end());
  std::sort(values.begin(), values.end());
  const char* operation = !rule.operation                                  ? "any"
                          : *rule.operation == IndicatorOperation::kDelete ? "delete"
                                                                           : "put";
  return json::Map{{"values", json::List(values.begin(), values.end())},
                   {"contains", json::List(rule.contains.begin(), rule.contains.end())},
                   {"reason", rule.reason},
                   {"status", rule.status},
                   {"operation", operation},
                   {"per_entry", static_cast<double>(rule.per_entry)}};
}

void Refusals::Add(RefusalRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void Refusals::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

json::List Refusals::Rules() const {
  std::lock_guard lock(mutex_);
  json::List out;
  for (const RefusalRule& rule : rules_) out.push_back(ToJson(rule));
  return out;
}

std::optional<json::Value> Refusals::Check(IndicatorOperation operation,
                                           const std::vector<const std::string*>& values,
                                           std::vector<bool>& refused) const {
  // Done before the early return, so the caller gets one flag per value even when there are no
  // rules.
  refused.assign(values.size(), false);
  std::lock_guard lock(mutex_);
  if (rules_.empty()) return std::nullopt;
  const std::string fallback_status = operation == IndicatorOperation::kPut
                                          ? "Some indicators were not added"
                                          : "Some indicators were not deleted";
  json::List entries;
  // Rules form the outer loop, so entries are grouped by rule, and within a rule the values keep
  // the order of the request.
  for (const RefusalRule& rule : rules_) {
    json::List chunk;
    // Closes the current entry and starts a new one. The empty check avoids an entry with no
    // indicators, and the chunk is assigned afresh because it was just moved from.
    const auto flush = [&] {
      if (chunk.empty()) return;
      entries.push_back(json::Map{{"status", rule.status.empty() ? fallback_status : rule.status},
                                  {"error_indicators", std::move(chunk)}});
      chunk = json::List();
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A value already refused by an earlier rule is skipped, so it is reported once, with that
      // rule's reason. Flags go by position, so a value sent twice is reported twice.
      if (refused[i] || !Refuses(rule, operation, *values[i])) continue;
      refused[i] = true;
      chunk.push_back(json::Map{{"indicator", *values[i]}, {"reason", rule.reason}});
      if (chunk.size() == rule.per_entry) flush();
    }
    // Writes out the remainder: with per_entry 2 and three matches, the loop closes an entry of
    // two and this one adds an entry of one. It also keeps two rules from sharing an entry.
    flush();
  }
  if (entries.empty()) return std::nullopt;
  return json::Value(std::move(entries));
}

}  // namespace agent::sandbox::cybertrace
