/*
 * Tests that compiling is repeatable and that Select and Extract agree. A rejected input is judged
 * by its error text; an accepted one runs on a fixed document whose node addresses are gathered
 * first, so that each selected pointer can be looked up among them.
 */
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "json/json.h"
#include "jsonpath/jsonpath.h"

// The JSONPath fuzz target, shared by the libFuzzer entry and the corpus replay test. It
// compiles the input as a path and, when that succeeds, runs it against a fixed record; it
// returns a description of the first broken invariant, or an empty text.
namespace agent::jsonpath::fuzz {

// Built once on first use and kept for the whole run, so node addresses stay the same between
// calls.
inline const json::Value& FuzzDocument() {
  static const json::Value document = *json::Parse(R"({
    "id": "6f9e", "type": "ipv4", "value": "10.0.0.1", "n": 3, "ok": true, "none": null,
    "feeds": [{"name": "botnet", "score": 80, "tags": ["a", "b"]}, {"name": "spam", "score": 5}],
    "nested": {"a": {"b": {"c": [1, [2, [3]]]}}, "": "empty key", "é": "accent"},
    "regex": "b.*", "list": [0, 1, 2, 3, 4, 5, -1, 2.5, "x", [], {}]
  })");
  return document;
}

// Nodes are collected by address, not value, so equal numbers in different places stay distinct; a
// scalar ends the recursion.
inline void CollectNodes(const json::Value& node, std::unordered_set<const json::Value*>& out) {
  out.insert(&node);
  if (const json::List* list = node.AsList()) {
    for (const json::Value& item : *list) CollectNodes(item, out);
  } else if (const json::Map* map = node.AsMap()) {
    for (const auto& entry : *map) CollectNodes(entry.value, out);
  }
}

inline std::string CheckInput(std::string_view input) {
  auto query = Compile(input);
  auto again = Compile(input);
  if (query.has_value() != again.has_value()) return "compiling twice disagrees";
  if (!query) {
    const std::string& message = query.error().message();
    if (message != again.error().message()) return "error text differs between compilations";
    if (message.rfind("invalid jsonpath: ", 0) != 0) return "error without context: " + message;
    const std::size_t at = message.rfind(" at offset ");
    if (at == std::string::npos) return "error without offset: " + message;
    // 11 is the length of " at offset ". An offset equal to the input size is allowed, since an
    // error may lie at the end of the text.
    if (std::stoul(message.substr(at + 11)) > input.size())
      return "offset past the end: " + message;
    return "";
  }
  const json::Value& document = FuzzDocument();
  std::unordered_set<const json::Value*> nodes;
  CollectNodes(document, nodes);
  const auto selected = query->Select(document);
  for (const json::Value* node : selected) {
    if (nodes.count(node) == 0) return "selected a node outside the document";
  }
  // The expected shape depends on the count: no node gives ErrNotFound, one gives that node's
  // value itself, and several give a list of the same length.
  auto extracted = query->Extract(document);
  if (selected.empty()) {
    if (extracted || !extracted.error().Is(ErrNotFound()))
      return "nothing selected but no not-found";
  } else if (!extracted) {
    return "selected nodes but extract failed";
  } else if (selected.size() == 1
                 ? !(*extracted == *selected.front())
                 : !(extracted->IsList() && extracted->AsList()->size() == selected.size())) {
    return "extract disagrees with select";
  }
  return "";
}

}  // namespace agent::jsonpath::fuzz
