#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace agent::expr {

struct Token {
  enum class Kind { End, Name, Int, Float, String, Punct };
  Kind kind = Kind::End;
  /// The source text of the token; for strings the decoded value is in `value`.
  std::string_view text;
  std::string value;
  std::size_t pos = 0;
};

/// Splits `source` into tokens, the last one of kind End. Word operators (and, in, matches...)
/// come out as names; the parser gives them their meaning.
Result<std::vector<Token>> Tokenize(std::string_view source);

/// `message` followed by the line and column of byte `pos` of `source`: "message (2:5)".
Error ErrorAt(std::string_view source, std::size_t pos, std::string_view message);

}  // namespace agent::expr
