/*
 * Exercises the JSON value type, its parser and its writer. Map is filled by single Set calls and
 * in bulk, and in both cases holds sorted, unique keys where the last value wins; Parse has to
 * give the same result for nested objects. Expected values are built in C++ and compared directly,
 * or checked against encoded text.
 */
#include "json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace agent::json {
namespace {

TEST(Json, RoundTripSortsKeysAndEscapesMarkup) {
  auto parsed = Parse(R"({"z":1,"a":[true,null,"<b>&"],"m":{"y":2.5,"x":-0.125}})");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(Encode(*parsed),
            R"({"a":[true,null,"\u003cb\u003e\u0026"],"m":{"x":-0.125,"y":2.5},"z":1})");
}

TEST(Json, NumbersAreWrittenWithoutNeedlessFractionOrExponent) {
  struct Case {
    double number;
    const char* text;
  };
  // 1e20 is still written in plain digits, 1e21 with an exponent; a small exponent gets no padding
  // zero, so 1e-7 and not 1e-07. Negative zero keeps its sign.
  for (const Case& c : std::initializer_list<Case>{{3, "3"},
                                                   {-0.0, "-0"},
                                                   {1e20, "100000000000000000000"},
                                                   {1e21, "1e+21"},
                                                   {1e-7, "1e-7"},
                                                   {0.1, "0.1"},
                                                   {1717171717.123, "1717171717.123"}}) {
    std::string out;
    AppendNumber(out, c.number);
    EXPECT_EQ(out, c.text) << c.number;
  }
}

TEST(Json, MapKeepsKeysSortedAndUnique) {
  Map m;
  m.Set("b", 1);
  m.Set("a", 2);
  // Setting b again replaces 1 with 3 instead of adding an entry, so the size stays 2.
  m.Set("b", 3);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin()->key, "a");
  EXPECT_EQ(*m.Find("b")->AsNumber(), 3);
  EXPECT_TRUE(m.Erase("a"));
  EXPECT_FALSE(m.Erase("a"));
  EXPECT_EQ(m.Find("a"), nullptr);
}

TEST(Json, MapFromUnsortedEntriesSortsAndKeepsTheLastOfARepeatedKey) {
  // Small and large objects take different sorting paths; both must be stable.
  for (const int keys : {1, 5, 32, 33, 80}) {
    std::vector<Map::Entry> entries;
    // Each key is added twice, in descending order: k003 first with 3, then with 1003, which must
    // win. Zero padding makes text order equal number order.
    for (int round = 0; round < 2; ++round) {
      for (int k = keys - 1; k >= 0; --k) {
        entries.push_back({fmt::format("k{:03}", k), Value(static_cast<double>(round * 1000 + k))});
      }
    }
    const Map m = Map::FromUnsorted(std::move(entries));
    SCOPED_TRACE(keys);
    ASSERT_EQ(m.size(), static_cast<std::size_t>(keys));
    int k = 0;
    for (const auto& entry : m) {
      EXPECT_EQ(entry.key, fmt::format("k{:03}", k));
      EXPECT_EQ(*entry.value.AsNumber(), 1000 + k);
      ++k;
    }
  }
}

TEST(Json, ParseBuildsEveryKindAtEveryDepth) {
  const std::string long_text(100, 'x');
  Map wide;
  std::string wide_text = "{";
  for (int k = 39; k >= 0; --k) {
    // The text runs from k39 down to k00, and only the first entry has no comma before it, so
    // Parse has to sort the keys to equal wide.
    wide_text += fmt::format(R"({}"k{:02}":[{}])", k == 39 ? "" : ",", k, k);
    wide.Set(fmt::format("k{:02}", k), List{k});
  }
  wide_text += "}";
  struct Case {
    std::string text;
    Value want;
  };
  const Case cases[] = {
      {R"({"b":[1,{"y":[],"x":{}},"s"],"a":{"d":null,"c":true}})",
       Map{{"a", Map{{"c", true}, {"d", nullptr}}},
           {"b", List{1, Map{{"x", Map{}}, {"y", List{}}}, "s"}}}},
      {R"(["\u00e9\n\"\\/",")" + long_text + R"(",""])", List{"\xc3\xa9\n\"\\/", long_text, ""}},
      {"[-9223372036854775808,18446744073709551615,0.5,-1e300,0,false]",
       List{-9223372036854775808.0, 18446744073709551615.0, 0.5, -1e300, 0, false}},
      // A repeated key keeps its last value, whatever kinds the values are, at every depth.
      {R"({"k":{"a":1},"x":[{"k":1,"k":[2,{"k":3,"k":4}]}],"k":{"b":2}})",
       Map{{"k", Map{{"b", 2}}}, {"x", List{Map{{"k", List{2, Map{{"k", 4}}}}}}}}},
      {R"([[[["deep"]]],{"a":[{"b":[{"c":"d"}]}]}])",
       List{List{List{List{"deep"}}}, Map{{"a", List{Map{{"b", List{Map{{"c", "d"}}}}}}}}}},
      {"[" + wide_text + "," + wide_text + "]", List{wide, wide}},
      {R"("text")", "text"},
      {"-2.5", -2.5},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    auto parsed = Parse(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.want) << c.text << "\n got " << Encode(*parsed);
  }
}

TEST(Json, InvalidAndTooDeepInputAreErrors) {
  EXPECT_FALSE(Parse("{\"a\":"));
  EXPECT_FALSE(Parse(std::string(5000, '[') + std::string(5000, ']')));
  // Just inside the limit, objects and lists alternating, the whole depth is built.
  std::string deep;
  // Each pass adds an object and a list, so 500 passes make 1000 levels.
  for (int level = 0; level < 500; ++level) deep += R"({"a":[)";
  deep += "null";
  for (int level = 0; level < 500; ++level) deep += "]}";
  auto nested = Parse(deep);
  ASSERT_TRUE(nested) << nested.error().message();
  int depth = 0;
  // Each step goes from an object through its list under a to the first item; the walk ends at the
  // innermost null, which is no map, after 500 objects.
  for (const Value* at = &*nested; at->IsMap(); at = &at->Find("a")->AsList()->front()) ++depth;
  EXPECT_EQ(depth, 500);
  auto dup = Parse(R"({"k":1,"k":2})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(*dup->Find("k")->AsNumber(), 2);
}

}  // namespace
}  // namespace agent::json
