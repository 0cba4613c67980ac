/*
 * Collects the context sent with an indicator by picking record fields through a list of exact or
 * wildcard columns. Both kinds pass through Put, which filters and stores the text.
 */
#include "service/cybertrace_context.h"

#include <string_view>

#include "tools/stringer/stringer.h"

namespace agent::service {
namespace {

void Put(std::map<std::string, std::string>& context, const std::string& key,
         const json::Value& value) {
  // Returning before the insert means an empty value never erases text stored earlier under the
  // same key.
  if (value.IsNull()) return;
  if (const std::string* text = value.AsString(); text != nullptr && text->empty()) return;
  context.insert_or_assign(key, stringer::Plain(value));
}

}  // namespace

std::map<std::string, std::string> IndicatorContext(const json::Value& record,
                                                    const std::vector<std::string>& columns) {
  std::map<std::string, std::string> context;
  const json::Map* fields = record.AsMap();
  if (fields == nullptr) return context;
  for (const std::string& column : columns) {
    if (!column.ends_with('*')) {
      if (const json::Value* value = fields->Find(column)) Put(context, column, *value);
      continue;
    }
    // "feeds.*" becomes "feeds."; "*" becomes an empty prefix, which every key starts with.
    const std::string_view prefix = std::string_view(column).substr(0, column.size() - 1);
    for (const auto& [key, value] : *fields) {
      if (key.starts_with(prefix)) Put(context, key, value);
    }
  }
  return context;
}

}  // namespace agent::service
