#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

// Helpers shared by the data-driven JSONPath runners.
namespace agent::jsonpath::testing_support {

/// A test name gtest accepts: letters, digits and underscores only.
inline std::string TestName(std::string_view text) {
  std::string name;
  for (char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      name.push_back(c);
    } else if (!name.empty() && name.back() != '_') {
      name.push_back('_');
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

/// The whole file, or nullopt when it cannot be read.
inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// The values of `nodes` as one JSON list, for comparisons and messages.
inline json::List Values(const std::vector<const json::Value*>& nodes) {
  json::List values;
  for (const json::Value* node : nodes) values.push_back(*node);
  return values;
}

}  // namespace agent::jsonpath::testing_support
