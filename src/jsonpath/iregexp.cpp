#include "jsonpath/iregexp.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "jsonpath/utf8.h"

namespace agent::jsonpath {
namespace {

// Groups nest by recursion; deeper patterns are refused rather than risking the stack.
constexpr int kMaxGroupDepth = 100;

// The general categories whose union is every assigned code point except the "C" group.
constexpr std::string_view kAssignedNonOther = R"(\p{L}\p{M}\p{N}\p{P}\p{S}\p{Z})";
// RE2's own "C" group: the assigned members of C (it has no table for unassigned code points).
constexpr std::string_view kAssignedOther = R"(\p{Cc}\p{Cf}\p{Co}\p{Cs})";

constexpr std::array<std::string_view, 36> kCategories = {
    "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",  "Mc", "Me", "Mn", "N",  "Nd",
    "Nl", "No", "P",  "Pc", "Pd", "Pe", "Pf", "Pi", "Po", "Ps", "Z",  "Zl",
    "Zp", "Zs", "S",  "Sc", "Sk", "Sm", "So", "C",  "Cc", "Cf", "Cn", "Co"};

bool IsCategory(std::string_view name) {
  return std::find(kCategories.begin(), kCategories.end(), name) != kCategories.end();
}

// An escape or class element as RE2 text that can stand inside a bracketed class. `complement`
// is set when the element is only expressible as the complement of that text.
struct ClassItem {
  std::string text;
  bool complement = false;
};

ClassItem ToRe2Items(std::string_view name, bool negated) {
  if (name == "C") return {std::string(kAssignedNonOther), !negated};
  if (name == "Cn") {
    return {std::string(kAssignedNonOther) + std::string(kAssignedOther), !negated};
  }
  return {fmt::format(R"(\{}{{{}}})", negated ? 'P' : 'p', name), false};
}

bool IsRe2Special(char32_t cp) {
  return cp < 0x80 && std::string_view(R"(\.+*?()|[]{}^$-)").find(static_cast<char>(cp)) !=
                          std::string_view::npos;
}

void AppendLiteral(std::string& out, char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) {
    out += fmt::format("\\x{{{:02X}}}", static_cast<unsigned>(cp));
  } else {
    if (IsRe2Special(cp)) out.push_back('\\');
    utf8::Append(out, cp);
  }
}

class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  Result<std::string> Run() {
    AGENT_TRY(Alternation());
    if (pos_ < in_.size()) return Fail("unbalanced ')'");
    return std::move(out_);
  }

 private:
  tl::unexpected<Error> Fail(std::string_view what) const {
    return Err(Errorf("{} at offset {}", what, pos_));
  }

  bool AtEnd() const { return pos_ >= in_.size(); }
  char Peek() const { return AtEnd() ? '\0' : in_[pos_]; }

  Status Alternation() {
    AGENT_TRY(Branch());
    while (Peek() == '|' && !AtEnd()) {
      ++pos_;
      out_.push_back('|');
      AGENT_TRY(Branch());
    }
    return {};
  }

  Status Branch() {
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      AGENT_TRY(Atom());
      AGENT_TRY(Quantifier());
    }
    return {};
  }

  Status Atom() {
    switch (Peek()) {
      case '(': {
        if (++depth_ > kMaxGroupDepth) return Fail("groups nested too deeply");
        ++pos_;
        out_ += "(?:";
        AGENT_TRY(Alternation());
        if (Peek() != ')' || AtEnd()) return Fail("missing ')'");
        ++pos_;
        out_.push_back(')');
        --depth_;
        return {};
      }
      case '.':
        ++pos_;
        out_ += R"([^\n\r])";
        return {};
      case '^':
      case '$':
        // The grammar lists these as ordinary characters, but the compliance suite and common
        // practice read them as anchors at the start and end of the text; RE2's ^ and $ are
        // exactly that without the multi-line flag.
        out_.push_back(Peek());
        ++pos_;
        return {};
      case '[':
        return Class();
      case '\\': {
        AGENT_TRY_ASSIGN(ClassItem item, Escape());
        out_ += (item.complement ? "[^" : "[") + item.text + "]";
        return {};
      }
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']':
        return Fail(fmt::format("unexpected '{}'", Peek()));
      default: {
        auto cp = utf8::Decode(in_, pos_);
        if (!cp) return Fail("invalid UTF-8");
        AppendLiteral(out_, *cp);
        return {};
      }
    }
  }

  Status Quantifier() {
    const char c = Peek();
    if (AtEnd()) return {};
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      out_.push_back(c);
      return {};
    }
    if (c != '{') return {};
    const std::size_t start = pos_++;
    if (!Digits()) return Fail("expected a repetition count");
    if (Peek() == ',') {
      ++pos_;
      Digits();
    }
    if (Peek() != '}') return Fail("expected '}'");
    ++pos_;
    out_.append(in_.substr(start, pos_ - start));
    return {};
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // After a backslash: a single-character escape or a category escape.
  Result<ClassItem> Escape() {
    ++pos_;
    const char c = Peek();
    if (AtEnd()) return Fail("trailing '\\'");
    ++pos_;
    switch (c) {
      case 'n':
        return ClassItem{R"(\n)"};
      case 'r':
        return ClassItem{R"(\r)"};
      case 't':
        return ClassItem{R"(\t)"};
      case 'p':
      case 'P':
        return Category(c == 'P');
      default:
        if (std::string_view("()*+-.?[\\]^{|}").find(c) == std::string_view::npos) {
          return Fail(fmt::format("invalid escape '\\{}'", c));
        }
        return ClassItem{std::string{'\\', c}};
    }
  }

  Result<ClassItem> Category(bool negated) {
    if (Peek() != '{') return Fail("expected '{' after category escape");
    const std::size_t close = in_.find('}', pos_);
    if (close == std::string_view::npos) return Fail("missing '}'");
    const std::string_view name = in_.substr(pos_ + 1, close - pos_ - 1);
    if (!IsCategory(name)) return Fail(fmt::format("unknown category '{}'", name));
    pos_ = close + 1;
    return ToRe2Items(name, negated);
  }

  // One class character: a literal or a single-character escape, as RE2 class text.
  Result<std::string> ClassChar() {
    const char c = Peek();
    if (c == '\\') {
      const std::size_t start = pos_;
      AGENT_TRY_ASSIGN(ClassItem item, Escape());
      if (in_[start + 1] == 'p' || in_[start + 1] == 'P') {
        pos_ = start;
        return Fail("category escape cannot bound a range");
      }
      return item.text;
    }
    if (c == '[' || c == ']' || c == '-') return Fail(fmt::format("unexpected '{}' in class", c));
    auto cp = utf8::Decode(in_, pos_);
    if (!cp) return Fail("invalid UTF-8");
    std::string text;
    AppendLiteral(text, *cp);
    return text;
  }

  bool AtCategoryEscape() const {
    return Peek() == '\\' && pos_ + 1 < in_.size() &&
           (in_[pos_ + 1] == 'p' || in_[pos_ + 1] == 'P');
  }

  Status Class() {
    ++pos_;
    const bool negated = Peek() == '^' && !AtEnd();
    if (negated) ++pos_;
    std::string items;
    std::vector<std::string> complements;
    const auto add = [&](ClassItem item) {
      if (item.complement) {
        complements.push_back(std::move(item.text));
      } else {
        items += item.text;
      }
    };
    bool first = true;
    for (;;) {
      if (AtEnd()) return Fail("missing ']'");
      if (Peek() == ']' && !first) break;
      if (Peek() == '-') {
        ++pos_;
        // A '-' is literal only first or last in the class.
        if (!first && Peek() != ']') return Fail("unexpected '-' in class");
        items += R"(\-)";
      } else if (AtCategoryEscape()) {
        AGENT_TRY_ASSIGN(ClassItem item, Escape());
        add(std::move(item));
      } else {
        AGENT_TRY_ASSIGN(std::string low, ClassChar());
        items += low;
        if (Peek() == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] != ']') {
          ++pos_;
          AGENT_TRY_ASSIGN(std::string high, ClassChar());
          items += "-" + high;
        }
      }
      first = false;
    }
    ++pos_;
    EmitClass(negated, items, complements);
    return {};
  }

  void EmitClass(bool negated, const std::string& items,
                 const std::vector<std::string>& complements) {
    if (complements.empty()) {
      out_ += fmt::format("[{}{}]", negated ? "^" : "", items);
      return;
    }
    if (negated) {
      // Excluding "everything outside A" inside a negated class would need an intersection,
      // which RE2 lacks; RE2's assigned-only "C" group stands in, so unassigned code points
      // are treated as outside C here.
      out_ += fmt::format("[^{}{}]", items, kAssignedOther);
      return;
    }
    out_ += "(?:";
    if (!items.empty()) out_ += "[" + items + "]|";
    for (std::size_t i = 0; i < complements.size(); ++i) {
      if (i > 0) out_.push_back('|');
      out_ += "[^" + complements[i] + "]";
    }
    out_.push_back(')');
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string out_;
};

}  // namespace

Result<std::string> TranslateIRegexp(std::string_view pattern) { return Translator(pattern).Run(); }

Result<Regexp> Regexp::Compile(std::string_view pattern) {
  auto translated = TranslateIRegexp(pattern);
  if (!translated) return Err(Error::Wrap("invalid regular expression", translated.error()));
  RE2::Options options;
  options.set_log_errors(false);
  options.set_never_capture(true);
  auto re = std::make_shared<const re2::RE2>(*translated, options);
  if (!re->ok()) return Err(Errorf("invalid regular expression: {}", re->error()));
  return Regexp(std::move(re));
}

bool Regexp::Matches(std::string_view text) const { return RE2::FullMatch(text, *re_); }

bool Regexp::Finds(std::string_view text) const { return RE2::PartialMatch(text, *re_); }

}  // namespace agent::jsonpath
