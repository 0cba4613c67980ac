/*
 * Checks which patterns Regexp::Compile accepts and how a compiled pattern behaves: Matches needs
 * the whole text, Finds any part of it. TranslateIRegexp is tested separately on the pattern text
 * it produces.
 */
#include "jsonpath/iregexp.h"

#include <gtest/gtest.h>

namespace agent::jsonpath {
namespace {

TEST(Regexp, MatchesWholeTextsAndFindsSubstrings) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
    bool finds;
  };
  // a|bc on abc is found but does not match, which shows that the whole-text rule binds the
  // alternation as a unit: with only a tied to the start and bc to the end, abc would match.
  for (const Case& c : std::initializer_list<Case>{
           {"ab", "ab", true, true},
           {"ab", "xaby", false, true},
           {"a|bc", "bc", true, true},
           {"a|bc", "abc", false, true},
           // '.' excludes \n and \r only; U+2028 is an ordinary character.
           {"a.c", "a\nc", false, false},
           {"a.c", "a\rc", false, false},
           {"a.c", "a\u2028c", true, true},
           {"[^a]", "\n", true, true},
           {"^ab", "xab", false, false},
           {"ab$", "abx", false, false},
           {"a{2,3}", "aaa", true, true},
           {"a{2}", "aaa", false, true},
           {"(ab)+", "abab", true, true},
           {"\\.\\*\\^", ".*^", true, true},
           {"[\\]\\-]+", "]-]", true, true},
           {"[a-c-]+", "ab-c", true, true},
           {"[-a]", "-", true, true},
           {"\\p{Lu}\\P{Lu}", "Ab", true, true},
           {"\\p{Nd}+", "12", true, true},
           {"\\p{Cn}", "\u0378", true, true},
           {"\\P{Cn}", "\u0378", false, false},
           {"\\P{C}", "a", true, true},
           {"\\p{C}", "a", false, false},
           {"[\\p{L}\\p{Cn}]+", "a\u0378", true, true},
           {"\\t\\n\\r", "\t\n\r", true, true},
           {"\xC3\xA9+", "\xC3\xA9\xC3\xA9", true, true},
       }) {
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " text " << c.text);
    auto re = Regexp::Compile(c.pattern);
    ASSERT_TRUE(re) << re.error().message();
    EXPECT_EQ(re->Matches(c.text), c.matches);
    EXPECT_EQ(re->Finds(c.text), c.finds);
  }
}

TEST(Regexp, RejectsWhatIsNoIRegexp) {
  // Several of these are valid in other regex dialects, such as the lazy a*?, the class \d and the
  // group (?:a). The lone byte \xC3 is incomplete UTF-8, and a{3,2} and [b-a] run backwards.
  for (const char* pattern : {
           "(",       ")",      "a**",   "a*?",   "*a",      "[]",         "[^]",
           "[a",      "\\",     "\\d",   "\\w",   "\\b",     "\\p{Xx}",    "\\p{IsBasicLatin}",
           "\\pL",    "a{,3}",  "a{2",   "(?:a)", "[a-b-c]", "[\\p{L}-z]", "\xC3",
           "a{1001}", "a{3,2}", "[b-a]",
       }) {
    EXPECT_FALSE(Regexp::Compile(pattern)) << pattern;
  }
}

TEST(Regexp, DeeplyNestedGroupsAreRefused) {
  // The parentheses are balanced, so the error has to name the depth and not a missing bracket.
  const std::string deep = std::string(100000, '(') + std::string(100000, ')');
  auto re = Regexp::Compile(deep);
  ASSERT_FALSE(re);
  EXPECT_NE(re.error().message().find("nested too deeply"), std::string::npos);
}

TEST(Regexp, TranslationKeepsLiteralsAndRewritesDot) {
  struct Case {
    const char* pattern;
    const char* re2;
  };
  // A dot inside brackets stays a literal and is escaped, while a bare dot becomes a class that
  // excludes \n and \r. Groups turn non-capturing.
  for (const Case& c : std::initializer_list<Case>{
           {"a.b", R"(a[^\n\r]b)"},
           {"(a)", "(?:a)"},
           {"[.^]", R"([\.\^])"},
           {"\\.", R"([\.])"},
       }) {
    auto translated = TranslateIRegexp(c.pattern);
    ASSERT_TRUE(translated) << c.pattern;
    EXPECT_EQ(*translated, c.re2) << c.pattern;
  }
}

}  // namespace
}  // namespace agent::jsonpath
