#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tl/expected.hpp>

// The pieces of backslash escapes that the string literals of the expression language and of
// JSONPath share. Each language keeps its own set of accepted escapes and its own error texts;
// these functions only decode.
namespace agent::escape {

/// The value of a hexadecimal digit, or -1 for any other character.
int HexDigit(char c);

/// What the one-character escape `\<c>` stands for, when `accepted` lists `c`: the C letters
/// a b f n r t v give their control characters, any other listed character (a quote, a
/// backslash, a slash) stands for itself.
std::optional<char> Simple(char c, std::string_view accepted);

/// Reads exactly `digits` hexadecimal digits at `pos` as one number and advances `pos` past them.
/// Gives nullopt when one is missing, with `pos` at the character that is not a digit.
std::optional<char32_t> ReadHex(std::string_view text, std::size_t& pos, int digits);

/// A Unicode scalar value: at most U+10FFFF and not a surrogate.
bool IsScalarValue(char32_t cp);

enum class Utf16Error {
  NotHex,        // `pos` is at the character that is not a hexadecimal digit
  UnpairedHigh,  // a high surrogate not followed by "\u" and a low one
  UnpairedLow,   // a low surrogate first
};

/// Reads the four digits of a "\uXXXX" escape at `pos` (just after the "u") and, when they are a
/// high surrogate, the "\uXXXX" low surrogate that must follow; gives the code point the one or
/// two units stand for and advances `pos` past the last digit.
tl::expected<char32_t, Utf16Error> ReadUtf16(std::string_view text, std::size_t& pos);

}  // namespace agent::escape
