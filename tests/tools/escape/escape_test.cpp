/*
 * Pins down the helpers for decoding backslash escapes, from single hex digits up to UTF-16
 * surrogate pairs. Most tests are tables of input and expected result. The readers take a position
 * by reference and move it, so their tables also fix where it stands afterwards, on failure as
 * well as on success.
 */
#include "tools/escape/escape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace agent::escape {
namespace {

TEST(EscapeTest, HexDigitsInBothCasesAndNothingElse) {
  EXPECT_EQ(HexDigit('0'), 0);
  EXPECT_EQ(HexDigit('9'), 9);
  EXPECT_EQ(HexDigit('a'), 10);
  EXPECT_EQ(HexDigit('F'), 15);
  // The explicit length of 9 keeps the embedded NUL and what follows it. The characters '/', ':',
  // '@', 'G', '`' and 'g' border the valid ranges, where an off-by-one comparison would show.
  for (char c : std::string("gG/:@`\0 x", 9)) EXPECT_EQ(HexDigit(c), -1) << int{c};
}

TEST(EscapeTest, SimpleEscapesStandForTheirCharacterOnlyWhenTheLanguageAcceptsThem) {
  struct Case {
    char c;
    std::string_view accepted;
    std::optional<char> want;
  };
  // The second field lists the characters a language allows after the backslash, so the same 'a'
  // gives '\a' with one list and nothing with another.
  const std::vector<Case> cases = {
      {'a', "abfnrtv", '\a'},
      {'b', "abfnrtv", '\b'},
      {'f', "abfnrtv", '\f'},
      {'n', "abfnrtv", '\n'},
      {'r', "abfnrtv", '\r'},
      {'t', "abfnrtv", '\t'},
      {'v', "abfnrtv", '\v'},
      // Quotes, backslash and slash stand for themselves.
      {'"', "\"'\\/", '"'},
      {'\'', "\"'\\/", '\''},
      {'\\', "\"'\\/", '\\'},
      {'/', "\"'\\/", '/'},
      // A letter the language does not list is no escape, even one C knows.
      {'a', "bfnrt", std::nullopt},
      {'\'', "bfnrt\"", std::nullopt},
      {'q', "abfnrtv", std::nullopt},
      {'\0', "abfnrtv", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(Simple(c.c, c.accepted), c.want) << "\\" << c.c << " with " << c.accepted;
  }
}

TEST(EscapeTest, ReadHexTakesExactlyTheDigitsAskedForAndStopsAtTheFirstNonDigit) {
  struct Case {
    std::string_view text;
    int digits;
    std::optional<char32_t> want;
    std::size_t pos_after;
  };
  // On failure the position stays at the character that could not be read: "0g41" consumes the '0'
  // and stops at 1, while "12" runs out at 2.
  const std::vector<Case> cases = {
      {"41", 2, 0x41, 2},
      {"00e9rest", 4, 0xE9, 4},  // stops after the digits asked for
      {"0001F600", 8, 0x1F600, 8},
      {"FFFFFFFF", 8, 0xFFFFFFFF, 8},  // the widest form does not overflow
      {"0g41", 4, std::nullopt, 1},    // at the offending character
      {"12", 4, std::nullopt, 2},      // the text ends early
      {"", 2, std::nullopt, 0}};
  for (const Case& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(ReadHex(c.text, pos, c.digits), c.want) << c.text;
    EXPECT_EQ(pos, c.pos_after) << c.text;
  }
}

TEST(EscapeTest, ScalarValuesExcludeSurrogatesAndWhatLiesBeyondUnicode) {
  // 0xD7FF and 0xE000 lie right beside the surrogate range, and 0x10FFFF is the last code point.
  for (std::uint32_t cp : {0x0u, 0x41u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    EXPECT_TRUE(IsScalarValue(cp)) << std::hex << cp;
  }
  for (std::uint32_t cp : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsScalarValue(cp)) << std::hex << cp;
  }
}

TEST(EscapeTest, Utf16EscapesJoinSurrogatePairsAndNameWhatIsWrong) {
  struct Case {
    std::string_view text;  // what follows "\u"
    tl::expected<char32_t, Utf16Error> want;
    std::size_t pos_after;
  };
  const std::vector<Case> cases = {
      {"0041", 0x41, 4},
      {"00e9\"", 0xE9, 4},
      {"D83D\\uDE00", 0x1F600, 10},
      {"dbff\\udfff", 0x10FFFF, 10},
      {"D800\\uDC00tail", 0x10000, 10},
      {"00G1", tl::unexpected(Utf16Error::NotHex), 2},
      {"D83D\\uDE0", tl::unexpected(Utf16Error::NotHex), 9},  // the text ends in the low half
      {"DC00", tl::unexpected(Utf16Error::UnpairedLow), 4},
      {"D800", tl::unexpected(Utf16Error::UnpairedHigh), 4},
      {"D800\\n", tl::unexpected(Utf16Error::UnpairedHigh), 4},
      {"D800\\u0041", tl::unexpected(Utf16Error::UnpairedHigh), 10},
      {"D800\\uD800", tl::unexpected(Utf16Error::UnpairedHigh), 10}};
  for (const Case& c : cases) {
    std::size_t pos = 0;
    EXPECT_EQ(ReadUtf16(c.text, pos), c.want) << c.text;
    EXPECT_EQ(pos, c.pos_after) << c.text;
  }
}

}  // namespace
}  // namespace agent::escape
