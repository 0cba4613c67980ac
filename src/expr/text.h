#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agent::expr::text {

/// Decodes the code point at `pos` and advances `pos`; an invalid byte reads as U+FFFD and
/// advances by one, so every input decodes without failing.
char32_t Next(std::string_view s, std::size_t& pos);
void Append(std::string& out, char32_t rune);

/// Number of code points.
std::size_t RuneCount(std::string_view s);
/// Byte offset of code point `index` (clamped to the end).
std::size_t ByteOffset(std::string_view s, std::size_t index);

std::string Lower(std::string_view s);
std::string Upper(std::string_view s);

/// Strips Unicode white space from both ends.
std::string_view TrimSpace(std::string_view s);
/// Strips the code points of `cutset` from both ends.
std::string_view Trim(std::string_view s, std::string_view cutset);

}  // namespace agent::expr::text
