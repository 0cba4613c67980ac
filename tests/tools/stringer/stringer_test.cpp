/*
 * Checks the two ways a JSON value becomes text. Plain is meant for reading: strings have no
 * quotes, null is empty, and list entries are sorted. JSON keeps list order, quotes strings and
 * escapes HTML-sensitive characters. One table runs each value through both, and a second test
 * covers the appending variants, which share the Stringer type and can be swapped for one another.
 */
#include "tools/stringer/stringer.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/json.h"

namespace agent::stringer {
namespace {

json::Value Parsed(std::string_view text) {
  auto value = json::Parse(text);
  // A parse failure is recorded here and null is returned, so the table can still be built and the
  // other cases run.
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

struct Case {
  const char* name;
  json::Value value;
  std::string plain;
  std::string json;
};

// Sorting compares the converted texts, so 10 comes before 9 because '1' is less than '9', and
// null, being empty, comes first. Nested lists are sorted too: {id: 1} moves ahead of {id: 2,
// name: z}. Infinity has no JSON number and becomes null there.
TEST(StringerTest, ConvertsEveryKindOfValueToPlainTextAndJSON) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"null is an empty cell in text", json::Value(), "", "null"},
      {"text stays as it is", "a,b \"c\"", "a,b \"c\"", R"("a,b \"c\"")"},
      {"html-sensitive characters are escaped only in JSON", "<a&b>", "<a&b>",
       R"("\u003ca\u0026b\u003e")"},
      {"booleans", true, "true", "true"},
      {"a whole number read from JSON has no fraction", Parsed("42"), "42", "42"},
      {"negative whole number", -7, "-7", "-7"},
      {"a fraction keeps only the digits it needs", 0.5, "0.5", "0.5"},
      {"the shortest text that reads back", 0.1 + 0.2, "0.30000000000000004",
       "0.30000000000000004"},
      {"large numbers are never written with an exponent", 1e21, "1000000000000000000000", "1e+21"},
      {"tiny numbers are never written with an exponent", 1.5e-7, "0.00000015", "1.5e-7"},
      {"100 is not 1e2", 100.0, "100", "100"},
      {"infinity has a plain text", inf, "+Inf", "null"},
      {"lists are sorted as texts", Parsed("[3, 1, 2]"), "[1, 2, 3]", "[3,1,2]"},
      {"list sorting is by text, not by number", Parsed("[10, 9]"), "[10, 9]", "[10,9]"},
      {"empty list", json::List{}, "[]", "[]"},
      {"maps list their entries sorted", Parsed(R"({"b": 1, "a": 2})"), "{a: 2, b: 1}",
       R"({"a":2,"b":1})"},
      {"nested values convert recursively",
       Parsed(R"({"feeds": [{"name": "z", "id": 2}, {"id": 1}], "x": null})"),
       "{feeds: [{id: 1}, {id: 2, name: z}], x: }",
       R"({"feeds":[{"id":2,"name":"z"},{"id":1}],"x":null})"},
      {"a list with null and text", Parsed(R"(["b", null, "a"])"), "[, a, b]", R"(["b",null,"a"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Plain(c.value), c.plain) << c.name;
    EXPECT_EQ(JSON(c.value), c.json) << c.name;
  }
}

TEST(StringerTest, AppendingKeepsWhatIsAlreadyThere) {
  std::string out = "x=";
  Stringer plain = AppendPlain;
  plain(out, json::Value(1.25));
  Stringer json = AppendJSON;
  json(out, json::Value("y"));
  // The plain form adds 1.25 after the prefix, then the JSON form adds y with its quotes.
  EXPECT_EQ(out, "x=1.25\"y\"");
}

}  // namespace
}  // namespace agent::stringer
