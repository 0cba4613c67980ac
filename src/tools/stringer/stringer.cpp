/*
 * Turns a JSON value into the text of one cell, either plain or as JSON. AppendPlain picks a form
 * by the type the value holds and calls itself for nested lists and maps, directly or through
 * Plain; the JSON pair hands the work to the json library.
 */
#include "tools/stringer/stringer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json.h"

namespace agent::stringer {
namespace {

void AppendNumber(std::string& out, double number) {
  if (std::isnan(number)) {
    out += "NaN";
    return;
  }
  if (std::isinf(number)) {
    out += number > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The fixed format without a precision is the shortest text that reads back to the same
  // double; the largest double needs 309 digits.
  char buf[400];
  // The precision must stay unset: giving one would fix the number of decimals. `result.ptr` marks
  // the end of the text, as to_chars writes no terminating zero.
  auto result = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed);
  out.append(buf, result.ptr);
}

/// Sorted texts joined by ", " between the two brackets.
void AppendSorted(std::string& out, std::vector<std::string>& texts, char open, char close) {
  // Sorts the caller's vector in place and by characters, not by numeric value: 10, 9 and 2 come
  // out as "[10, 2, 9]".
  std::sort(texts.begin(), texts.end());
  out += open;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  out += close;
}

}  // namespace

void AppendPlain(std::string& out, const json::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          // null is the empty cell
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          AppendNumber(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, json::List>) {
          std::vector<std::string> texts;
          texts.reserve(v.size());
          // Inner values are rendered in full before the outer sort, so nested lists and maps are
          // already in their final order when compared.
          for (const auto& item : v) texts.push_back(Plain(item));
          AppendSorted(out, texts, '[', ']');
        } else {
          std::vector<std::string> texts;
          texts.reserve(v.size());
          for (const auto& entry : v) {
            // Entries are sorted as whole "key: value" texts, so the value decides between equal
            // keys.
            std::string text = entry.key;
            text += ": ";
            AppendPlain(text, entry.value);
            texts.push_back(std::move(text));
          }
          AppendSorted(out, texts, '{', '}');
        }
      },
      value.storage());
}

std::string Plain(const json::Value& value) {
  std::string out;
  AppendPlain(out, value);
  return out;
}

void AppendJSON(std::string& out, const json::Value& value) { json::EncodeTo(out, value); }

std::string JSON(const json::Value& value) { return json::Encode(value); }

}  // namespace agent::stringer
