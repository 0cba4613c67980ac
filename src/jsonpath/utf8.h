#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace agent::jsonpath::utf8 {

/// Decodes the code point that starts at `pos` and advances `pos` past it. Overlong forms,
/// surrogates, values above U+10FFFF and truncated sequences give nullopt and leave `pos` alone.
std::optional<char32_t> Decode(std::string_view text, std::size_t& pos);

/// Appends `cp` (a Unicode scalar value) in UTF-8.
void Append(std::string& out, char32_t cp);

/// The number of code points of valid UTF-8 text: every byte that does not continue a sequence.
std::size_t CountCodePoints(std::string_view text);

}  // namespace agent::jsonpath::utf8
