/*
 * Splits expression source into tokens and turns byte offsets into readable error positions. Run
 * alternates between skipping blanks and comments and calling Scan, which picks a scanner by the
 * first character; they all advance the one cursor pos_, and the first error ends the run. A token
 * keeps its raw slice and start offset, while string tokens also carry the decoded value.
 */
#include "expr/lexer.h"

#include <array>
#include <cctype>

#include "expr/text.h"
#include "tools/escape/escape.h"

namespace agent::expr {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) {
  // The cast is needed because isalpha is undefined for negative values. Bytes from 0x80 up are
  // accepted without decoding, so UTF-8 letters can appear in names.
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// The one-character escapes, the same in both kinds of quotes.
constexpr std::string_view kSimpleEscapes = "abfnrtv\\'\"`";

// Longest first, so "**" wins over "*".
constexpr std::array<std::string_view, 10> kTwoCharPuncts = {
    "**", "??", "?.", "..", "==", "!=", "<=", ">=", "&&", "||"};
// A single & or = is missing here, so `a = 1` fails with "unexpected character".
constexpr std::string_view kOneCharPuncts = "+-*/%^<>!?:.,()[]{}#|";

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  Result<std::vector<Token>> Run() {
    std::vector<Token> tokens;
    while (true) {
      AGENT_TRY(SkipSpaceAndComments());
      if (pos_ >= src_.size()) break;
      AGENT_TRY_ASSIGN(Token token, Scan());
      tokens.push_back(std::move(token));
    }
    // Sits at the end offset, so an error about input that stops too early still has a position.
    tokens.push_back(Token{Token::Kind::End, {}, {}, src_.size()});
    return tokens;
  }

 private:
  // Yields '\0' past the end, so lookahead needs no bounds check. A NUL in the source looks the
  // same, which is why loops test pos_ as well.
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }

  Status SkipSpaceAndComments() {
    while (pos_ < src_.size()) {
      if (std::isspace(static_cast<unsigned char>(Peek()))) {
        ++pos_;
      } else if (Peek() == '/' && Peek(1) == '/') {
        while (pos_ < src_.size() && Peek() != '\n') ++pos_;
      } else if (Peek() == '/' && Peek(1) == '*') {
        const std::size_t start = pos_;
        const std::size_t end = src_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return Err(ErrorAt(src_, start, "unclosed comment"));
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return {};
  }

  Token Make(Token::Kind kind, std::size_t start) const {
    return Token{kind, src_.substr(start, pos_ - start), {}, start};
  }

  Result<Token> Scan() {
    const std::size_t start = pos_;
    const char c = Peek();
    if (IsDigit(c)) return ScanNumber();
    if (IsNameStart(c)) {
      while (pos_ < src_.size() && IsNameChar(Peek())) ++pos_;
      return Make(Token::Kind::Name, start);
    }
    if (c == '"' || c == '\'') return ScanQuoted(c);
    if (c == '`') {
      // Backquoted text is taken raw: escapes are not decoded and line breaks are allowed, so it
      // cannot contain a backquote.
      const std::size_t end = src_.find('`', pos_ + 1);
      if (end == std::string_view::npos) return Err(ErrorAt(src_, start, "literal not terminated"));
      pos_ = end + 1;
      Token token = Make(Token::Kind::String, start);
      token.value = std::string(src_.substr(start + 1, end - start - 1));
      return token;
    }
    for (std::string_view p : kTwoCharPuncts) {
      // "?." followed by a digit is a conditional with a fraction: a ?.5 : 1
      if (p == "?." && IsDigit(Peek(2))) continue;
      if (src_.substr(pos_, 2) == p) {
        pos_ += 2;
        return Make(Token::Kind::Punct, start);
      }
    }
    if (kOneCharPuncts.find(c) != std::string_view::npos) {
      ++pos_;
      return Make(Token::Kind::Punct, start);
    }
    return Err(
        ErrorAt(src_, start, fmt::format("unexpected character '{}'", src_.substr(pos_, 1))));
  }

  void SkipDigits(auto valid) {
    while (pos_ < src_.size() && (valid(Peek()) || Peek() == '_')) ++pos_;
  }

  Result<Token> ScanNumber() {
    const std::size_t start = pos_;
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(Peek(1))));
    if (Peek() == '0' && (prefix == 'x' || prefix == 'o' || prefix == 'b')) {
      pos_ += 2;
      SkipDigits([](char d) { return escape::HexDigit(d) >= 0; });
      return Make(Token::Kind::Int, start);
    }
    SkipDigits(IsDigit);
    bool is_float = false;
    // The dot belongs to the number only if a digit follows; 1..5 therefore splits into 1, ".."
    // and 5.
    if (Peek() == '.' && IsDigit(Peek(1))) {
      is_float = true;
      ++pos_;
      SkipDigits(IsDigit);
    }
    if (Peek() == 'e' || Peek() == 'E') {
      // The exponent is consumed only when a digit follows the optional sign. 2e+3 becomes a
      // Float, while in 1e the letter stays unread and the name check below rejects the literal.
      std::size_t exp = 1;
      if (Peek(exp) == '+' || Peek(exp) == '-') ++exp;
      if (IsDigit(Peek(exp))) {
        is_float = true;
        pos_ += exp;
        SkipDigits(IsDigit);
      }
    }
    if (IsNameChar(Peek())) return Err(ErrorAt(src_, start, "invalid number literal"));
    return Make(is_float ? Token::Kind::Float : Token::Kind::Int, start);
  }

  Result<Token> ScanQuoted(char quote) {
    const std::size_t start = pos_++;
    std::string value;
    while (true) {
      if (pos_ >= src_.size()) return Err(ErrorAt(src_, start, "literal not terminated"));
      const char c = src_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      if (c == '\n') return Err(ErrorAt(src_, start, "literal not terminated"));
      if (c != '\\') {
        value.push_back(c);
        ++pos_;
        continue;
      }
      AGENT_TRY(ScanEscape(value));
    }
    Token token = Make(Token::Kind::String, start);
    token.value = std::move(value);
    return token;
  }

  // Moves past the backslash and the character after it before decoding; start stays on the
  // backslash for error positions.
  Status ScanEscape(std::string& out) {
    const std::size_t start = pos_;
    const char c = Peek(1);
    pos_ += 2;
    if (const auto simple = escape::Simple(c, kSimpleEscapes)) {
      out.push_back(*simple);
      return {};
    }
    switch (c) {
      case 'x':
        return ScanHex(out, 2, start, false);
      case 'u':
        return ScanHex(out, 4, start, true);
      case 'U':
        return ScanHex(out, 8, start, true);
      default:
        break;
    }
    if (c >= '0' && c <= '7') {
      // Three octal digits give one byte, as in Go.
      int byte = c - '0';
      // Two more digits are required after the first: \101 gives 1 * 64 + 0 * 8 + 1 = 65, the
      // letter A. \400 would be 256 and fails the byte check below.
      for (int i = 0; i < 2; ++i, ++pos_) {
        if (Peek() < '0' || Peek() > '7') return Err(ErrorAt(src_, start, "invalid char escape"));
        byte = byte * 8 + (Peek() - '0');
      }
      if (byte > 255) return Err(ErrorAt(src_, start, "invalid char escape"));
      out.push_back(static_cast<char>(byte));
      return {};
    }
    return Err(ErrorAt(src_, start, "invalid char escape"));
  }

  Status ScanHex(std::string& out, int digits, std::size_t start, bool rune) {
    const auto value = escape::ReadHex(src_, pos_, digits);
    if (!value) return Err(ErrorAt(src_, start, "invalid char escape"));
    if (!rune) {
      out.push_back(static_cast<char>(*value));
      return {};
    }
    if (!escape::IsScalarValue(*value)) {
      return Err(ErrorAt(src_, start, "escape sequence is invalid Unicode code point"));
    }
    text::Append(out, *value);
    return {};
  }

  std::string_view src_;
  // Byte offset of the next unread character.
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::vector<Token>> Tokenize(std::string_view source) { return Lexer(source).Run(); }

// Lines and columns start at 1, and UTF-8 continuation bytes do not advance the column. In
// "a\nbé+" the plus is at byte 5 and is reported as (2:3). A pos beyond the end counts as the end.
Error ErrorAt(std::string_view source, std::size_t pos, std::string_view message) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < pos && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(source[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return Errorf("{} ({}:{})", message, line, column);
}

}  // namespace agent::expr
