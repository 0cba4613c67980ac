/*
 * Decodes the parts of backslash escapes. The readers take a position by reference and move it as
 * they consume, ReadUtf16 building on ReadHex, so after a failure it marks how far reading got.
 */
#include "tools/escape/escape.h"

namespace agent::escape {
namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<char> Simple(char c, std::string_view accepted) {
  if (accepted.find(c) == std::string_view::npos) return std::nullopt;
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return c;
  }
}

std::optional<char32_t> ReadHex(std::string_view text, std::size_t& pos, int digits) {
  char32_t value = 0;
  for (int i = 0; i < digits; ++i, ++pos) {
    const int digit = pos < text.size() ? HexDigit(text[pos]) : -1;
    if (digit < 0) return std::nullopt;
    // "1F" gives 1, then 1 * 16 + 15 = 31; beyond eight digits the high bits would be lost.
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

bool IsScalarValue(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

tl::expected<char32_t, Utf16Error> ReadUtf16(std::string_view text, std::size_t& pos) {
  const auto high = ReadHex(text, pos, 4);
  if (!high) return tl::unexpected(Utf16Error::NotHex);
  if (IsLowSurrogate(*high)) return tl::unexpected(Utf16Error::UnpairedLow);
  if (!IsHighSurrogate(*high)) return *high;
  // After a successful ReadHex `pos` is at most the text's size, so substr cannot throw; at the
  // end it yields an empty view.
  if (text.substr(pos, 2) != "\\u") return tl::unexpected(Utf16Error::UnpairedHigh);
  pos += 2;
  const auto low = ReadHex(text, pos, 4);
  if (!low) return tl::unexpected(Utf16Error::NotHex);
  if (!IsLowSurrogate(*low)) return tl::unexpected(Utf16Error::UnpairedHigh);
  // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((*high - 0xD800) << 10) + (*low - 0xDC00);
}

}  // namespace agent::escape
