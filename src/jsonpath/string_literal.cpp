/*
 * Reads one quoted JSONPath string through a position shared with the caller. The reader holds
 * that position by reference, so each step moves it directly, and a failure leaves it where
 * reading stopped instead of back at the opening quote. Plain characters are copied as whole UTF-8
 * sequences, escapes as what they stand for.
 */
#include "jsonpath/string_literal.h"

#include "jsonpath/utf8.h"
#include "tools/escape/escape.h"

namespace agent::jsonpath {
namespace {

// The one-character escapes: each kind of quote may escape only itself.
constexpr std::string_view kDoubleQuotedEscapes = "bfnrt/\\\"";
constexpr std::string_view kSingleQuotedEscapes = "bfnrt/\\'";

class StringReader {
 public:
  StringReader(std::string_view text, std::size_t& pos) : text_(text), pos_(pos) {}

  Result<std::string> Read() {
    // The caller must have checked that pos_ is on the opening quote: there is no bounds check
    // here, and whatever character is found becomes the closing one.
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
      // Decode moves pos_ only on success, so the slice is exactly one sequence, and on failure
      // the reported offset is where the bad sequence starts.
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
    if (c == 'u') return UnicodeEscape(out);
    const auto simple =
        escape::Simple(c, quote == '"' ? kDoubleQuotedEscapes : kSingleQuotedEscapes);
    if (!simple) return FailAt(start, "invalid escape");
    out.push_back(*simple);
    return {};
  }

  Status UnicodeEscape(std::string& out) {
    // pos_ is already past the 'u' here. With the backslash at offset 4, an unpaired surrogate is
    // reported at offset 6.
    const std::size_t start = pos_;
    const auto cp = escape::ReadUtf16(text_, pos_);
    if (cp) {
      utf8::Append(out, *cp);
      return {};
    }
    switch (cp.error()) {
      case escape::Utf16Error::NotHex:
        return Fail("expected a hexadecimal digit");
      case escape::Utf16Error::UnpairedLow:
        return FailAt(start, "unpaired low surrogate");
      case escape::Utf16Error::UnpairedHigh:
        break;
    }
    return FailAt(start, "unpaired high surrogate");
  }

  std::string_view text_;
  std::size_t& pos_;
};

}  // namespace

Result<std::string> ParseStringLiteral(std::string_view text, std::size_t& pos) {
  return StringReader(text, pos).Read();
}

}  // namespace agent::jsonpath
