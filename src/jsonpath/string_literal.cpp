#include "jsonpath/string_literal.h"

#include "jsonpath/utf8.h"

namespace agent::jsonpath {
namespace {

class StringReader {
 public:
  StringReader(std::string_view text, std::size_t& pos) : text_(text), pos_(pos) {}

  Result<std::string> Read() {
    const char quote = text_[pos_++];
    std::string out;
    for (;;) {
      if (AtEnd()) return Fail("unterminated string");
      const char c = Peek();
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        AGENT_TRY(Escape(quote, out));
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      const std::size_t start = pos_;
      if (!utf8::Decode(text_, pos_)) return Fail("invalid UTF-8");
      out.append(text_.substr(start, pos_ - start));
    }
  }

 private:
  tl::unexpected<Error> FailAt(std::size_t pos, std::string_view what) const {
    return Err(Errorf("{} at offset {}", what, pos));
  }
  tl::unexpected<Error> Fail(std::string_view what) const { return FailAt(pos_, what); }

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  Status Escape(char quote, std::string& out) {
    const std::size_t start = pos_++;
    if (AtEnd()) return FailAt(start, "invalid escape");
    const char c = text_[pos_++];
    switch (c) {
      case 'b':
        out.push_back('\b');
        return {};
      case 'f':
        out.push_back('\f');
        return {};
      case 'n':
        out.push_back('\n');
        return {};
      case 'r':
        out.push_back('\r');
        return {};
      case 't':
        out.push_back('\t');
        return {};
      case '/':
      case '\\':
        out.push_back(c);
        return {};
      case 'u': {
        AGENT_TRY_ASSIGN(char32_t cp, UnicodeEscape());
        utf8::Append(out, cp);
        return {};
      }
      default:
        // Each kind of quote may escape only itself.
        if (c != quote) return FailAt(start, "invalid escape");
        out.push_back(c);
        return {};
    }
  }

  Result<char32_t> Hex4() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      const char c = Peek();
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return Fail("expected a hexadecimal digit");
      }
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  Result<char32_t> UnicodeEscape() {
    const std::size_t start = pos_;
    AGENT_TRY_ASSIGN(char32_t unit, Hex4());
    if (unit >= 0xDC00 && unit <= 0xDFFF) return FailAt(start, "unpaired low surrogate");
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    if (text_.substr(pos_, 2) != "\\u") return FailAt(start, "unpaired high surrogate");
    pos_ += 2;
    AGENT_TRY_ASSIGN(char32_t low, Hex4());
    if (low < 0xDC00 || low > 0xDFFF) return FailAt(start, "unpaired high surrogate");
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  std::string_view text_;
  std::size_t& pos_;
};

}  // namespace

Result<std::string> ParseStringLiteral(std::string_view text, std::size_t& pos) {
  return StringReader(text, pos).Read();
}

}  // namespace agent::jsonpath
