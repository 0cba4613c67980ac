/*
 * Turns request bodies into suppliers, indicators and values to delete, or into an error text that
 * names what is wrong. The Parse functions take raw text and parse it as JSON; two of them hand
 * the result to the Read functions, which the control endpoints also call on JSON they have
 * already parsed. Reading stops at the first error, and nothing here touches the supplier store.
 * Indicator texts are moved out of the parsed JSON, so a parsed body can be read only once.
 */
#include "sandbox/cybertrace/requests.h"

#include <algorithm>
#include <limits>

#include "json/json.h"

namespace agent::sandbox::cybertrace {
namespace {

// The same names as the built-in suppliers in suppliers.cpp; a change to one list has to be made
// in the other.
constexpr std::string_view kReserved[] = {"FalsePositive", "InternalTI"};

// Compares explicit ranges, so the result does not depend on the locale. Excluding "/" also keeps
// a name within the single path segment that the routes capture.
bool IsSupplierName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

Result<json::Value> ParseJson(std::string_view body) {
  Result<json::Value> parsed = json::Parse(body);
  if (!parsed) return Err(Errorf("the body is not JSON: {}", parsed.error().message()));
  return parsed;
}

// Both limits are allowed. The range is tested before the conversion so that the value fits, and
// comparing it with its converted form rejects fractions: 1.5 becomes 1 and fails.
Result<std::int64_t> Whole(const json::Map& object, std::string_view key, double max) {
  const json::Value* v = object.Find(key);
  if (v == nullptr) return Err(Errorf("\"{}\" is required", key));
  const double* n = v->AsNumber();
  if (n == nullptr || *n < 0 || *n > max ||
      *n != static_cast<double>(static_cast<std::int64_t>(*n))) {
    return Err(Errorf("\"{}\" must be a whole number from 0 to {}", key, max));
  }
  return static_cast<std::int64_t>(*n);
}

/// The text under "indicator" of item `i`, moved out of it.
Result<std::string> TakeIndicator(json::Value& item, std::size_t i) {
  // Each step yields null when the one before it did or the type is wrong, so the single test
  // below covers an item that is no object, a missing key and a value that is not text.
  json::Map* object = item.AsMap();
  json::Value* value = object != nullptr ? object->Find("indicator") : nullptr;
  std::string* text = value != nullptr ? value->AsString() : nullptr;
  if (text == nullptr || text->empty()) {
    return Err(Errorf("item {}: \"indicator\" must be a non-empty text", i));
  }
  return std::move(*text);
}

}  // namespace

Result<NewSupplier> ParseNewSupplier(std::string_view body) {
  AGENT_TRY_ASSIGN(const json::Value parsed, ParseJson(body));
  const json::List* items = parsed.AsList();
  // An empty list is refused as well as one with several suppliers.
  if (items == nullptr || items->size() != 1) {
    return Err("the body must be a JSON list holding one supplier object");
  }
  return ReadNewSupplier((*items)[0]);
}

Result<NewSupplier> ReadNewSupplier(const json::Value& value) {
  if (!value.IsMap()) return Err("a supplier must be a JSON object");
  const json::Map& object = *value.AsMap();
  NewSupplier supplier;
  const json::Value* name = object.Find("name");
  // The order of the tests matters: the text is read only once the key is known to exist and to
  // hold text.
  if (name == nullptr || !name->IsString() || !IsSupplierName(*name->AsString())) {
    return Err("\"name\" must be Latin letters, digits, hyphens and underscores");
  }
  supplier.name = *name->AsString();
  for (std::string_view reserved : kReserved) {
    if (supplier.name == reserved) return Err(Errorf("the name {} is reserved", reserved));
  }
  // The limit of 100 makes the narrowing to int below lossless.
  AGENT_TRY_ASSIGN(const std::int64_t confidence, Whole(object, "confidence", 100));
  supplier.confidence = static_cast<int>(confidence);
  AGENT_TRY_ASSIGN(supplier.retention,
                   Whole(object, "retention", std::numeric_limits<std::int32_t>::max()));
  // Optional: when the key is absent, the supplier keeps its default. A null is not text and is
  // refused.
  if (const json::Value* vendor = object.Find("vendor"); vendor != nullptr) {
    if (!vendor->IsString()) return Err("\"vendor\" must be text");
    supplier.vendor = *vendor->AsString();
  }
  if (const json::Value* status = object.Find("status"); status != nullptr) {
    if (!status->IsString() ||
        (*status->AsString() != "enabled" && *status->AsString() != "disabled")) {
      return Err("\"status\" must be enabled or disabled");
    }
    supplier.status = *status->AsString();
  }
  return supplier;
}

Result<std::vector<Indicator>> ParsePut(std::string_view body) {
  AGENT_TRY_ASSIGN(json::Value parsed, ParseJson(body));
  return ReadPut(parsed);
}

// Items are checked and moved one at a time, so after an error the earlier items have already lost
// their texts and the list should be discarded. Positions in the error texts count from 0: the
// second item is "item 1".
Result<std::vector<Indicator>> ReadPut(json::Value& list) {
  json::List* items = list.AsList();
  if (items == nullptr) return Err("the body must be a JSON list of indicator objects");
  std::vector<Indicator> indicators;
  indicators.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    json::Value& item = (*items)[i];
    AGENT_TRY_ASSIGN(std::string value, TakeIndicator(item, i));
    Indicator indicator{.value = std::move(value)};
    // AsMap() cannot be null here, because TakeIndicator succeeds only for an object.
    if (json::Value* context = item.AsMap()->Find("context"); context != nullptr) {
      if (!context->IsMap()) return Err(Errorf("item {}: \"context\" must be an object", i));
      // All fields are checked before the context is moved as a whole; nested objects, numbers and
      // nulls are refused.
      for (const auto& entry : *context->AsMap()) {
        if (!entry.value.IsString()) {
          return Err(Errorf("item {}: context field \"{}\" must be text", i, entry.key));
        }
      }
      indicator.context = std::move(*context);
    }
    if (json::Value* tags = item.AsMap()->Find("tags"); tags != nullptr) {
      // An empty list passes, since all_of holds for no elements. It differs from leaving "tags"
      // out: the store replaces the old tags with the empty list, but keeps them when none are
      // given.
      if (!tags->IsList() || !std::all_of(tags->AsList()->begin(), tags->AsList()->end(),
                                          [](const json::Value& t) { return t.IsString(); })) {
        return Err(Errorf("item {}: \"tags\" must be a list of texts", i));
      }
      indicator.tags = std::move(*tags);
    }
    indicators.push_back(std::move(indicator));
  }
  return indicators;
}

// Only "indicator" is read and other fields of an item are ignored. The order and any duplicates
// are kept, because refusal flags refer to values by position. An empty list is valid and gives no
// values.
Result<std::vector<std::string>> ParseDelete(std::string_view body) {
  AGENT_TRY_ASSIGN(json::Value parsed, ParseJson(body));
  json::List* items = parsed.AsList();
  if (items == nullptr) return Err("the body must be a JSON list of indicator objects");
  std::vector<std::string> values;
  values.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    AGENT_TRY_ASSIGN(std::string value, TakeIndicator((*items)[i], i));
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace agent::sandbox::cybertrace
