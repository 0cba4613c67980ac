/*
 * Turns NAD request bodies into checked values or an error text. The JSON is parsed first, then
 * members or items are checked in a fixed order, and the first failure ends the reading, so a body
 * with several mistakes reports just one. ParseNewList only puts the parsing step in front of
 * ReadNewList. The bulk readers return no partial result: one bad item rejects the whole body.
 */
#include "sandbox/nad/requests.h"

#include <algorithm>

#include "json/json.h"

namespace agent::sandbox::nad {
namespace {

constexpr std::string_view kTypes[] = {"ip", "dn", "uri", "md5"};
constexpr std::string_view kColors[] = {"0", "1", "2", "3", "4", "5", "6", "7"};

// Refuses empty text and any non-ASCII byte; `dots` widens the set for external keys.
bool IsSlug(std::string_view text, bool dots) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [dots](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || (dots && c == '.');
  });
}

template <std::size_t N>
bool OneOf(std::string_view text, const std::string_view (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), text) != std::end(allowed);
}

Result<json::Value> ParseJson(std::string_view body) {
  Result<json::Value> parsed = json::Parse(body);
  if (!parsed) return Err(Errorf("JSON parse error - {}", parsed.error().message()));
  return parsed;
}

// Null counts as absent, and an absent optional field reads as empty text, the same as an explicit
// "". An explicit "" also passes for a required field, so the slug and choice checks in
// ReadNewList are what refuse it.
Result<std::string> Field(const json::Map& object, std::string_view key, bool required) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) {
    if (required) return Err(Errorf("{}: this field is required", key));
    return std::string();
  }
  if (!v->IsString()) return Err(Errorf("{}: must be text, not {}", key, v->KindName()));
  return *v->AsString();
}

}  // namespace

Result<NewList> ReadNewList(const json::Value& value) {
  const json::Map* object = value.AsMap();
  if (object == nullptr) return Err("expected a JSON object");
  NewList list;
  AGENT_TRY_ASSIGN(list.name, Field(*object, "name", true));
  if (!IsSlug(list.name, false)) return Err("name: use letters, digits, underscores and hyphens");
  AGENT_TRY_ASSIGN(list.type, Field(*object, "type", true));
  if (!OneOf(list.type, kTypes))
    return Err(Errorf("type: \"{}\" is not a valid choice", list.type));
  AGENT_TRY_ASSIGN(list.color, Field(*object, "color", true));
  // The colour is compared as text: "3" passes, while the JSON number 3 has already failed in
  // Field.
  if (!OneOf(list.color, kColors)) {
    return Err(Errorf("color: \"{}\" is not a valid choice", list.color));
  }
  AGENT_TRY_ASSIGN(list.external_key, Field(*object, "external_key", false));
  // "." and ".." consist of allowed characters and would pass the slug check, so they are refused
  // by name.
  if (!list.external_key.empty() &&
      (!IsSlug(list.external_key, true) || list.external_key == "." || list.external_key == "..")) {
    return Err("external_key: use letters, digits, dots, underscores and hyphens");
  }
  AGENT_TRY_ASSIGN(list.description, Field(*object, "description", false));
  return list;
}

Result<NewList> ParseNewList(std::string_view body) {
  AGENT_TRY_ASSIGN(const json::Value object, ParseJson(body));
  return ReadNewList(object);
}

Result<std::vector<std::string>> ParseAdditions(std::string_view body) {
  AGENT_TRY_ASSIGN(json::Value parsed, ParseJson(body));
  json::List* items = parsed.AsList();
  if (items == nullptr) return Err("expected a list of items");
  std::vector<std::string> values;
  values.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    json::Map* item = (*items)[i].AsMap();
    // A non-object item, a missing "value" and a value that is not text all end as a null `text`,
    // so one check covers them. Items count from 0: in [{"value": "a"}, {}] the error names item
    // 1.
    json::Value* value = item != nullptr ? item->Find("value") : nullptr;
    std::string* text = value != nullptr ? value->AsString() : nullptr;
    if (text == nullptr || text->empty()) {
      return Err(Errorf("item {}: \"value\" must be a non-empty text", i));
    }
    values.push_back(std::move(*text));
  }
  return values;
}

// An empty array is valid and yields no values; repeated values are kept in the order sent.
Result<std::vector<std::string>> ParseRemovals(std::string_view body) {
  AGENT_TRY_ASSIGN(json::Value parsed, ParseJson(body));
  json::List* items = parsed.AsList();
  if (items == nullptr) return Err("expected a list of values");
  std::vector<std::string> values;
  values.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    std::string* text = (*items)[i].AsString();
    if (text == nullptr || text->empty())
      return Err(Errorf("item {}: must be a non-empty text", i));
    values.push_back(std::move(*text));
  }
  return values;
}

}  // namespace agent::sandbox::nad
