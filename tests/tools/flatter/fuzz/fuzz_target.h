#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "json/json.h"
#include "tools/flatter/flatter.h"

// The record flattening fuzz target, shared by the libFuzzer entry and the corpus replay test.
// It decodes the input as a stored indicator body is decoded and flattens the result with
// several option sets; it returns a description of the first broken invariant, or an empty text.
namespace agent::flatter::fuzz {

/// A delimiter no key of the fuzz inputs is expected to hold, so that paths split back apart.
inline constexpr std::string_view kUnitSeparator = "\x1f";

inline bool KeysAvoid(const json::Value& value, std::string_view text) {
  if (const json::Map* map = value.AsMap()) {
    for (const auto& entry : *map) {
      if (entry.key.find(text) != std::string::npos || !KeysAvoid(entry.value, text)) return false;
    }
  } else if (const json::List* list = value.AsList()) {
    for (const auto& item : *list) {
      if (!KeysAvoid(item, text)) return false;
    }
  }
  return true;
}

/// How many entries flattening `value` must store: one per leaf and per empty container, none
/// for nulls or below empty keys.
inline std::size_t CountLeaves(const json::Value& value) {
  if (value.IsNull()) return 0;
  if (const json::Map* map = value.AsMap()) {
    if (map->empty()) return 1;
    std::size_t n = 0;
    for (const auto& entry : *map) n += entry.key.empty() ? 0 : CountLeaves(entry.value);
    return n;
  }
  if (const json::List* list = value.AsList()) {
    if (list->empty()) return 1;
    std::size_t n = 0;
    for (const auto& item : *list) n += CountLeaves(item);
    return n;
  }
  return 1;
}

/// The value at `path` (parts joined by kUnitSeparator) below `root`, or nullptr.
inline const json::Value* Walk(const json::Value& root, std::string_view path) {
  const json::Value* at = &root;
  while (true) {
    const std::size_t cut = path.find(kUnitSeparator);
    const std::string_view part = path.substr(0, cut);
    if (const json::Map* map = at->AsMap()) {
      at = map->Find(part);
    } else if (const json::List* list = at->AsList()) {
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
      if (ec != std::errc() || end != part.data() + part.size() || index >= list->size())
        return nullptr;
      at = &(*list)[index];
    } else {
      return nullptr;
    }
    if (at == nullptr || cut == std::string_view::npos) return at;
    path.remove_prefix(cut + kUnitSeparator.size());
  }
}

inline bool IsEmptyContainer(const json::Value& v) {
  return (v.IsMap() && v.AsMap()->empty()) || (v.IsList() && v.AsList()->empty());
}

inline bool IsZeroLeaf(const json::Value& v) {
  return (v.IsBool() && !*v.AsBool()) || (v.IsNumber() && *v.AsNumber() == 0.0) ||
         (v.IsString() && v.AsString()->empty());
}

/// Every stored entry is a leaf or an empty container under a path that begins with `prefix`.
inline std::string CheckEntries(const json::Map& flat, std::string_view prefix,
                                const FlattenOptions& options) {
  for (const auto& entry : flat) {
    if (entry.key.rfind(prefix, 0) != 0) return "key without the prefix: " + entry.key;
    const json::Value& v = entry.value;
    if (v.IsNull()) return "null stored under " + entry.key;
    if ((v.IsMap() || v.IsList()) && !IsEmptyContainer(v)) return "container stored whole";
    if (options.skipZero && (IsZeroLeaf(v) || IsEmptyContainer(v))) return "zero value kept";
  }
  return "";
}

inline std::string CheckInput(std::string_view input) {
  auto decoded = json::Parse(input);
  if (!decoded) return decoded.error().message().empty() ? "decode error without text" : "";
  const json::Value& value = *decoded;

  const FlattenOptions option_sets[] = {
      {}, {.skipZero = true}, {.delimiter = ""}, {.skipZero = false, .delimiter = "::"}};
  for (const FlattenOptions& options : option_sets) {
    for (std::string_view prefix : {std::string_view(), std::string_view("p")}) {
      const json::Value flat = Flatten(value, prefix, options);
      if (!(flat == Flatten(value, prefix, options))) return "flattening twice disagrees";
      if (value.IsNull() && !flat.IsNull()) return "null flattened to something";
      if (!prefix.empty() && !flat.IsNull()) {
        if (!flat.IsMap()) return "a prefixed result that is not a map";
        if (auto problem = CheckEntries(*flat.AsMap(), prefix, options); !problem.empty())
          return problem;
      }
    }
  }

  // With a delimiter no key holds, paths split back apart: each entry names a leaf of the
  // input holding the same value, and every leaf has its entry.
  if (!KeysAvoid(value, kUnitSeparator)) return "";
  const json::Value flat = Flatten(value, "p", {.delimiter = std::string(kUnitSeparator)});
  const std::size_t leaves = CountLeaves(value);
  if (flat.IsNull()) return leaves == 0 ? "" : "leaves lost";
  if (flat.AsMap()->size() != leaves) return "entry count differs from leaf count";
  for (const auto& entry : *flat.AsMap()) {
    std::string_view path(entry.key);
    path.remove_prefix(1);
    const json::Value* leaf = path.empty() ? &value : nullptr;
    if (!path.empty()) {
      if (path.substr(0, kUnitSeparator.size()) != kUnitSeparator) return "prefix not delimited";
      leaf = Walk(value, path.substr(kUnitSeparator.size()));
    }
    if (leaf == nullptr) return "entry names no value of the input";
    if (!(*leaf == entry.value)) return "entry differs from the input's value";
  }
  return "";
}

}  // namespace agent::flatter::fuzz
