/*
 * Reads query parameters for the emulated APIs: the two parsers fetch their text through Param,
 * use a default when the key is absent and answer a malformed value with an error text.
 */
#include "sandbox/query_params.h"

#include <charconv>

namespace agent::sandbox {

constexpr std::size_t kMaxLimit = 1000;

std::optional<std::string> Param(const httplib::Params& params, std::string_view key) {
  const auto it = params.find(std::string(key));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

// The items are views into `text`, so the caller's string must outlive them. "a,,b," gives "a" and
// "b".
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> items;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

Result<Direction> ParseDirection(const httplib::Params& params) {
  const std::optional<std::string> text = Param(params, "direction_sort");
  // An empty value counts as absent here, whereas ParseLimit refuses an empty "limit".
  if (!text || text->empty()) return Direction::kAsc;
  std::string upper;
  for (char c : *text) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (upper == "ASC") return Direction::kAsc;
  if (upper == "DESC") return Direction::kDesc;
  return Err(Errorf("invalid direction_sort '{}': use ASC or DESC", *text));
}

Result<std::size_t> ParseLimit(const httplib::Params& params) {
  const std::optional<std::string> text = Param(params, "limit");
  if (!text) return kMaxLimit;
  std::size_t limit = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
  // Comparing `end` catches trailing characters such as "10x"; a number too large for the type
  // shows up in `ec`.
  if (ec != std::errc() || end != text->data() + text->size() || limit < 1 || limit > kMaxLimit) {
    return Err(Errorf("invalid limit '{}': use a whole number from 1 to {}", *text, kMaxLimit));
  }
  return limit;
}

}  // namespace agent::sandbox
