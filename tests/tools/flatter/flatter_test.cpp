/*
 * Flattens JSON values with Flatten and checks the paths and leaves that result. A parameterized
 * table gives the input, prefix, options and wanted result as JSON text, which J parses so that
 * both sides can be encoded and compared. Separate tests cover what the table does not: the kind
 * of each leaf, two paths that come out equal, and nesting hundreds of levels deep.
 */
#include "tools/flatter/flatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"

namespace agent::flatter {
namespace {

json::Value J(const std::string& text) {
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  // EXPECT_TRUE records a failure but does not return, so bad text falls back to a default value
  // instead of reading an empty result.
  return parsed ? *parsed : json::Value();
}

struct Case {
  const char* name;
  const char* value;  // JSON
  // With an empty prefix a lone leaf has no path to be stored under, so 42.5 comes back as 42.5
  // and not inside a map.
  const char* prefix;
  FlattenOptions options;
  const char* want;  // JSON; "null" when nothing is stored
};

class FlattenCases : public ::testing::TestWithParam<Case> {};

TEST_P(FlattenCases, GivesThePathsToTheLeaves) {
  const Case& c = GetParam();
  // The wanted text is parsed and encoded again, so its spacing does not matter.
  EXPECT_EQ(json::Encode(Flatten(J(c.value), c.prefix, c.options)), json::Encode(J(c.want)));
}

const FlattenOptions kDots;
// Drops false, 0, empty strings and empty containers; the string "0" is not empty and stays.
const FlattenOptions kSkipZero{.skipZero = true};
const FlattenOptions kNoDelimiter{.delimiter = ""};
const FlattenOptions kUnderscores{.delimiter = "__"};

// The case name becomes part of the test name, so gtest needs it to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Flatten, FlattenCases,
    ::testing::Values(
        Case{"nested_maps", R"({"a":1,"b":{"c":2}})", "geo", kDots, R"({"geo.a":1,"geo.b.c":2})"},
        Case{"list_by_index", R"(["x","y"])", "tags", kDots, R"({"tags.0":"x","tags.1":"y"})"},
        Case{"lists_in_lists", R"({"a":[[1,2],[3]]})", "", kDots,
             R"({"a.0.0":1,"a.0.1":2,"a.1.0":3})"},
        Case{"empty_prefix_starts_without_delimiter", R"({"a":{"b":true}})", "", kDots,
             R"({"a.b":true})"},
        Case{"leaf_under_prefix", R"("10.0.0.1")", "ip", kDots, R"({"ip":"10.0.0.1"})"},
        Case{"leaf_without_prefix_is_itself", "42.5", "", kDots, "42.5"},
        Case{"false_without_prefix_is_itself", "false", "", kDots, "false"},
        Case{"null_stores_nothing", "null", "p", kDots, "null"},
        Case{"null_without_prefix", "null", "", kDots, "null"},
        Case{"null_entries_are_left_out", R"({"a":null,"b":1})", "p", kDots, R"({"p.b":1})"},
        Case{"only_nulls_store_nothing", R"({"a":null,"b":[null]})", "p", kDots, "null"},
        Case{"empty_map_stored_whole", R"({"m":{},"l":[]})", "r", kDots, R"({"r.l":[],"r.m":{}})"},
        Case{"empty_map_without_prefix_is_itself", "{}", "", kDots, "{}"},
        Case{"empty_containers_skipped", R"({"m":{},"l":[],"x":1})", "r", kSkipZero,
             R"({"r.x":1})"},
        Case{"zero_leaves_skipped", R"({"f":false,"z":0,"s":"","t":true,"n":-1,"w":"0"})", "",
             kSkipZero, R"({"n":-1,"t":true,"w":"0"})"},
        Case{"zero_leaves_kept_by_default", R"({"f":false,"z":0,"s":""})", "", kDots,
             R"({"f":false,"s":"","z":0})"},
        Case{"empty_key_drops_its_subtree", R"({"":{"a":1},"b":{"":2,"c":3}})", "r", kDots,
             R"({"r.b.c":3})"},
        Case{"no_delimiter_joins_directly", R"({"a":1,"b":{"c":2}})", "geo", kNoDelimiter,
             R"({"geoa":1,"geobc":2})"},
        Case{"longer_delimiter", R"({"b":{"c":[7]}})", "geo", kUnderscores,
             R"({"geo__b__c__0":7})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Flatten, LeavesKeepTheirKind) {
  const json::Value out = Flatten(J(R"({"n":3,"t":true,"s":"3"})"), "k");
  ASSERT_TRUE(out.IsMap());
  // "k.n" is looked up as one key of a flat map, not as a path through nested maps.
  EXPECT_TRUE(out.Find("k.n")->IsNumber());
  EXPECT_TRUE(out.Find("k.t")->IsBool());
  EXPECT_TRUE(out.Find("k.s")->IsString());
}

TEST(Flatten, CollidingPathsLeaveOneOfTheValues) {
  // Both the key "a.b" and b inside a give the path "a.b". Which value wins is left open; the
  // result must hold one entry with either 1 or 2.
  const json::Value out = Flatten(J(R"({"a.b":1,"a":{"b":2}})"), "");
  ASSERT_TRUE(out.IsMap());
  ASSERT_EQ(out.AsMap()->size(), 1u);
  const json::Value* kept = out.Find("a.b");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(*kept == json::Value(1) || *kept == json::Value(2)) << json::Encode(*kept);
}

TEST(Flatten, FollowsDeepNestingWithoutLimit) {
  json::Value value(1);
  std::string want = "d";
  for (int depth = 0; depth < 500; ++depth) {
    // Each round wraps the value in a one-element list, which adds one ".0" to the path. After 500
    // rounds the single key is "d" followed by 500 times ".0", 1001 characters.
    value = json::Value(json::List{std::move(value)});
    want += ".0";
  }
  const json::Value out = Flatten(value, "d");
  ASSERT_TRUE(out.IsMap());
  ASSERT_EQ(out.AsMap()->size(), 1u);
  EXPECT_EQ(out.AsMap()->begin()->key, want);
}

}  // namespace
}  // namespace agent::flatter
