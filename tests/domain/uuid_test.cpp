/*
 * Checks UUID parsing and printing against each other and against fixed bytes. Text in the
 * 36-character dashed form must give sixteen bytes and print back in lower case, whatever case it
 * came in. Other text must give an error whose whole message is compared, so a change of wording
 * there breaks these tests.
 */
#include "domain/uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::domain {
namespace {

TEST(UUIDParse, TheCanonicalTextInEitherCaseGivesItsBytesAndPrintsLowerCase) {
  auto upper = UUID::Parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
  auto lower = UUID::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(upper->bytes(), (UUID::Bytes{0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65,
                                         0x70, 0x86, 0x77, 0x28, 0x95, 0x0e}));
  EXPECT_EQ(upper->String(), "0f8fad5b-d9cb-469f-a165-70867728950e");
  // All zeros is a valid id, not a parse error: the result holds a value, and IsNil() tells it
  // apart. With the all-ones id below, it covers the lowest and highest value of each byte.
  auto extremes = UUID::Parse("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(extremes);
  EXPECT_TRUE(extremes->IsNil());
  UUID::Bytes all_ones{};
  all_ones.fill(0xff);
  EXPECT_EQ(UUID::Parse("ffffffff-FFFF-ffff-FFFF-ffffffffffff")->bytes(), all_ones);
}

// A mistake made alike in printing and parsing would cancel out here; the fixed bytes in the test
// above catch that.
TEST(UUIDParse, RandomIdsSurviveTheirText) {
  for (int i = 0; i < 1000; ++i) {
    const UUID id = UUID::NewRandom();
    auto parsed = UUID::Parse(id.String());
    ASSERT_TRUE(parsed) << id.String();
    EXPECT_EQ(*parsed, id);
  }
}

// A wrong length is reported as a number, before the form matters: braces make 36 + 2 = 38, and
// leaving out the four dashes makes 32. Text of the right length is quoted back instead.
TEST(UUIDParse, AnythingButTheCanonicalFormIsRefusedWithTheText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The entry with a NUL passes its lengths explicitly, since a plain literal would end at the NUL
  // and be refused for its length. Its message is 22 characters up to the opening quote, 36 of
  // text and a closing quote, 59 in all.
  const Case cases[] = {
      {"", "invalid UUID length: 0"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", "invalid UUID length: 35"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "invalid UUID length: 38"},
      {"0f8fad5bd9cb469fa16570867728950e", "invalid UUID length: 32"},
      // A dash moved by one place, a dash replaced, a digit where a dash belongs.
      {"0f8fad5-bd9cb-469f-a165-70867728950e",
       R"(invalid UUID format: "0f8fad5-bd9cb-469f-a165-70867728950e")"},
      {"0f8fad5b_d9cb-469f-a165-70867728950e",
       R"(invalid UUID format: "0f8fad5b_d9cb-469f-a165-70867728950e")"},
      {"0f8fad5b-d9cb-469f-a165070867728950e",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165070867728950e")"},
      // Bytes just outside the hex ranges, in the first and the last place.
      {"gf8fad5b-d9cb-469f-a165-70867728950e",
       R"(invalid UUID format: "gf8fad5b-d9cb-469f-a165-70867728950e")"},
      {"0f8fad5b-d9cb-469f-a165-70867728950G",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165-70867728950G")"},
      {"0f8fad5b-d9cb-469f-a165-70867728950/",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165-70867728950/")"},
      {"0f8fad5b-d9cb-469f-a165-70867728950:",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165-70867728950:")"},
      {"0f8fad5b-d9cb-469f-a165-7086772895@e",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165-7086772895@e")"},
      {"0f8fad5b-d9cb-469f-a165-7086772895`e",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165-7086772895`e")"},
      {std::string("0f8fad5b-d9cb-469f-a165-70867728950\xe5", 36),
       "invalid UUID format: \"0f8fad5b-d9cb-469f-a165-70867728950\xe5\""},
      {std::string("0f8fad5b-d9cb-469f-a165-70867728950\0", 36),
       std::string("invalid UUID format: \"0f8fad5b-d9cb-469f-a165-70867728950\0\"", 59)},
      {"0f8fad5b-d9cb-469f-a165-70867728950 ",
       R"(invalid UUID format: "0f8fad5b-d9cb-469f-a165-70867728950 ")"},
  };
  for (const auto& c : cases) {
    auto parsed = UUID::Parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace agent::domain
