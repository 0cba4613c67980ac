/*
 * Writes a json::Value as compact JSON by appending to one string. Encode starts with an empty
 * string and passes it to EncodeTo, which picks a branch by the variant's alternative and calls
 * itself for list items and map values, so recursion is as deep as the nesting. Map members are
 * written in stored order; the sorted keys come from Map, not from any sorting here.
 */
#include <charconv>
#include <cmath>

#include "json/json.h"

namespace agent::json {

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Unsigned bytes make UTF-8 bytes from 0x80 up fail the `c < 0x20` test and pass through
  // unchanged. As negative chars they would count as control characters and index kHex out of
  // range.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void AppendNumber(std::string& out, double number) {
  char buf[64];
  if (!std::isfinite(number)) {
    // JSON has no representation for these; null is what a reader can still accept.
    out += "null";
    return;
  }
  const double magnitude = std::fabs(number);
  std::to_chars_result r{};
  // Zero is tested separately because it lies below 1e-6 and would otherwise print as 0e+00. These
  // limits also keep the fixed form to about 25 characters, well within buf.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  }
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  // Scientific form as JSON encoders commonly print it: 1e-07 -> 1e-7, 1e+21 -> 1e+21.
  if (auto e = text.find('e'); e != std::string_view::npos && e + 2 < text.size() &&
                               text[e + 2] == '0' && e + 3 < text.size()) {
    // to_chars writes at least two exponent digits, so at most one leading zero has to go; 1e+100
    // is left alone.
    out.append(text.substr(0, e + 2));
    out.append(text.substr(e + 3));
    return;
  }
  out.append(text);
}

void EncodeTo(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          AppendNumber(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, List>) {
          out += '[';
          bool first = true;
          for (const auto& item : v) {
            if (!first) out += ',';
            first = false;
            EncodeTo(out, item);
          }
          out += ']';
        } else {
          out += '{';
          bool first = true;
          for (const auto& entry : v) {
            if (!first) out += ',';
            first = false;
            AppendQuoted(out, entry.key);
            out += ':';
            EncodeTo(out, entry.value);
          }
          out += '}';
        }
      },
      value.storage());
}

std::string Encode(const Value& value) {
  std::string out;
  EncodeTo(out, value);
  return out;
}

}  // namespace agent::json
