#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace agent::jsonpath {

/// The RE2 pattern that matches exactly what the I-Regexp (RFC 9485) `pattern` matches, or an
/// error naming what makes `pattern` invalid. `.` becomes a class without \n and \r, `^` and `$`
/// anchor at the start and end of the text, and the Unicode categories RE2 lacks (Cn, and C with
/// its unassigned code points) are spelled out as complements.
Result<std::string> TranslateIRegexp(std::string_view pattern);

/// A compiled I-Regexp: immutable, cheap to copy, and safe to use from many threads at once.
class Regexp {
 public:
  /// An error when `pattern` is not a valid I-Regexp or exceeds RE2's limits (such as a repetition
  /// count above 1000).
  static Result<Regexp> Compile(std::string_view pattern);

  /// Whether the whole of `text` matches (the function match).
  bool Matches(std::string_view text) const;
  /// Whether some part of `text` matches (the function search).
  bool Finds(std::string_view text) const;

 private:
  explicit Regexp(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}

  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace agent::jsonpath
