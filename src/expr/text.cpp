/*
 * Works on UTF-8 text by code point: counting, finding offsets, changing case and trimming.
 * Everything that reads text goes through Next, which always advances, so the loops end on
 * malformed input too; Append is its inverse and writes the result of a case change. Trimming
 * returns a view into its input, which must outlive the result.
 */
#include "expr/text.h"

#include <locale.h>
#include <wctype.h>

namespace agent::expr::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

/// The C.UTF-8 locale's case tables cover all of Unicode; the locale is created once and only read,
/// so the *_l functions are safe from any thread. Without it only ASCII letters change case.
locale_t CaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  // Next moves `pos`. An invalid byte is written back as the three bytes of U+FFFD, so the result
  // can be longer than the reserved size.
  for (std::size_t pos = 0; pos < s.size();) Append(out, map(Next(s, pos)));
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are the spaces of various widths; the zero-width U+200B is not stripped.
      return r >= 0x2000 && r <= 0x200A;
  }
}

/// Strips code points matching `strip` from both ends.
template <class Pred>
std::string_view TrimIf(std::string_view s, Pred strip) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!strip(Next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to a possible lead byte, then decodes forward to confirm.
    // If the code point doesn't finish exactly at `end`, as with a stray 0x80 after `a`, trimming
    // stops there. `start` never goes below `begin`, so the two passes can't cross.
    std::size_t start = end - 1;
    while (start > begin && IsContinuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t pos = start;
    if (!strip(Next(s, pos)) || pos != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

// `pos` must be below `s.size()`, since the first byte is read unchecked. The lead byte gives the
// length and the top bits, and each further byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC. A
// sequence cut short gives one U+FFFD per byte, so E2 82 at the end reads as two.
char32_t Next(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(pos);
  std::size_t len = 0;
  char32_t rune = 0;
  char32_t min = 0;
  if (c < 0x80) {
    ++pos;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, rune = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, rune = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, rune = c & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  if (pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (!IsContinuation(byte(pos + i))) {
      ++pos;
      return kReplacement;
    }
    rune = (rune << 6) | (byte(pos + i) & 0x3F);
  }
  // `min` rejects overlong forms: C0 80 would decode to 0, below 0x80. Surrogates and values above
  // 0x10FFFF aren't valid code points either.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return rune;
}

void Append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::size_t RuneCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) Next(s, pos);
  return count;
}

// With `aéb`, index 2 gives 3, because `é` takes two bytes. The scan starts from the front, so the
// cost grows with `index`.
std::size_t ByteOffset(std::string_view s, std::size_t index) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < index && pos < s.size(); ++i) Next(s, pos);
  return pos;
}

std::string Lower(std::string_view s) {
  return MapRunes(s, [](char32_t r) -> char32_t {
    if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
    // newlocale returns a null locale on failure, which must not reach towlower_l.
    if (CaseLocale() == locale_t{}) return r;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), CaseLocale()));
  });
}

std::string Upper(std::string_view s) {
  return MapRunes(s, [](char32_t r) -> char32_t {
    if (r < 0x80) return r >= 'a' && r <= 'z' ? r - 32 : r;
    if (CaseLocale() == locale_t{}) return r;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), CaseLocale()));
  });
}

std::string_view TrimSpace(std::string_view s) { return TrimIf(s, IsSpace); }

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimIf(s, [cutset](char32_t r) {
    // Compares decoded code points, so a multi-byte character in `cutset` matches as a whole and
    // not by its single bytes.
    for (std::size_t pos = 0; pos < cutset.size();) {
      if (Next(cutset, pos) == r) return true;
    }
    return false;
  });
}

}  // namespace agent::expr::text
