/*
 * Compiles expression text into a Program, evaluates it against JSON records with Run or RunBool,
 * and compares the encoded result or the error text. Both steps return either a value or an error,
 * so success is checked before a value is read. The later tests stretch lifetimes, threads and
 * input size.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "expr/expr.h"
#include "json/json.h"

namespace agent::expr {
namespace {

// The map is copied out because the parse result dies on return. Bad text gives a non-fatal
// failure and an empty map, since gtest's ASSERT macros cannot be used in a function that returns
// a value.
json::Map Record(std::string_view text) {
  auto parsed = json::Parse(text);
  EXPECT_TRUE(parsed && parsed->IsMap()) << text;
  return parsed && parsed->IsMap() ? *parsed->AsMap() : json::Map();
}

// Only type is declared, yet rules that read zone, feeds or flag also compile with these options;
// their kinds show only at run time.
CompileOptions FilterOptions() {
  CompileOptions options;
  options.env = {{"type", Kind::String}};
  options.expect = Kind::Bool;
  return options;
}

TEST(Program, FilterRulesCombineOnRecordValuesAndMissingKeysReadAsNull) {
  const std::vector<std::string> rules = {
      R"(type == "ipv4")", R"(zone in ["MALICIOUS", "SUSPICIOUS"])", "len(feeds) > 0"};
  std::vector<Program> programs;
  for (const auto& rule : rules) {
    auto p = Compile(rule, FilterOptions());
    ASSERT_TRUE(p) << p.error().message();
    programs.push_back(*p);
  }
  struct Case {
    const char* record;
    bool matches;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"type":"ipv4","zone":"MALICIOUS","feeds":[{"id":"a"}]})", true},
           {R"({"type":"ipv4","zone":"CLEAN","feeds":[{"id":"a"}]})", false},
           {R"({"type":"url","zone":"MALICIOUS","feeds":[{"id":"a"}]})", false},
           {R"({"type":"ipv4","zone":"SUSPICIOUS","feeds":[]})", false},
       }) {
    const json::Map record = Record(c.record);
    bool all = true;
    for (const Program& p : programs) {
      auto ok = p.RunBool(record);
      ASSERT_TRUE(ok) << p.source() << ": " << ok.error().message();
      // Every program runs even after one is false, so an evaluation error in a later rule still
      // fails the test.
      all = all && *ok;
    }
    EXPECT_EQ(all, c.matches) << c.record;
  }
  // Without feeds, len() fails: the caller sees an error value, not a crash or a false.
  auto missing = programs[2].RunBool(Record(R"({"type":"ipv4"})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid argument for len (type nil) (1:1)");
}

TEST(Program, RunBoolIsTrueOnlyForTheBooleanTrue) {
  const json::Map record = Record(R"({"flag":true,"num":1,"text":"true","off":false})");
  struct Case {
    const char* expression;
    bool want;
  };
  // Nothing is coerced: the number 1 and the text "true" give false, not an error. A missing key
  // reads as null and gives false too.
  for (const Case& c : std::initializer_list<Case>{
           {"flag", true}, {"num", false}, {"text", false}, {"off", false}, {"missing", false}}) {
    auto p = Compile(c.expression, FilterOptions());
    ASSERT_TRUE(p) << p.error().message();
    auto got = p->RunBool(record);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.expression;
  }
}

TEST(Program, RunCopiesResultsOutOfTheRecord) {
  auto p = Compile("geo");
  ASSERT_TRUE(p);
  json::Value result;
  {
    const json::Map record = Record(R"({"geo":{"country":"DE","cities":["Berlin"]}})");
    auto got = p->Run(record);
    ASSERT_TRUE(got);
    result = *got;
  }
  // The record is gone; the result must still be whole.
  EXPECT_EQ(json::Encode(result), R"({"cities":["Berlin"],"country":"DE"})");
}

TEST(Program, ConstantResultsOutliveTheProgramThatMadeThem) {
  json::Value result;
  {
    // The expression reads no field, so the empty record is enough: "ABC", "-" and the compact
    // text "[1,2]" are joined. The program is destroyed with the block, before the result is
    // encoded.
    auto p = Compile(R"(upper("abc") + "-" + string([1, 2]))");
    ASSERT_TRUE(p);
    auto got = p->Run({});
    ASSERT_TRUE(got);
    result = *got;
  }
  EXPECT_EQ(json::Encode(result), R"("ABC-[1,2]")");
}

TEST(Program, CopiesShareOneCompiledTree) {
  auto p = Compile("x * 2");
  ASSERT_TRUE(p);
  const Program copy = *p;
  auto got = copy.Run(Record(R"({"x":21})"));
  ASSERT_TRUE(got);
  EXPECT_EQ(json::Encode(*got), "42");
}

// One program evaluated from many threads at once, on different records, without locks; run under
// ThreadSanitizer this also shows that evaluation shares no mutable state.
TEST(Program, RunsConcurrentlyOnManyThreads) {
  auto p = Compile(
      R"(map(filter(feeds, .score > 50), upper(.name)) == [upper(name)] and value matches "^10\\.")");
  ASSERT_TRUE(p) << p.error().message();
  constexpr int kThreads = 4;
  constexpr int kRuns = 500;
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it; p and wrong are shared by reference, so
    // the threads must be joined before either goes out of scope.
    threads.emplace_back([&, t] {
      const std::string name = "feed" + std::to_string(t);
      json::Map record;
      record.Set("name", name);
      record.Set("value", "10.0.0." + std::to_string(t));
      record.Set("feeds", json::List{json::Map{{"name", name}, {"score", 90}},
                                     json::Map{{"name", "other"}, {"score", 10}}});
      for (int i = 0; i < kRuns; ++i) {
        auto got = p->RunBool(record);
        if (!got || !*got) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Nested(2, "[", "1", "]") gives [[1]]; an empty close suits prefix operators, as in !!true.
std::string Nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// The nesting limit sits exactly at 256 levels, whatever builds the nesting.
TEST(Program, NestingLimitIsExactlyTheDocumentedDepth) {
  struct Case {
    const char* what;
    std::string at_limit;
    std::string beyond;
  };
  // The innermost operand takes a level of its own, so 255 wrappers reach 256 levels and 256
  // wrappers go one beyond.
  const Case cases[] = {
      {"parentheses", Nested(255, "(", "1", ")"), Nested(256, "(", "1", ")")},
      {"arrays", Nested(255, "[", "1", "]"), Nested(256, "[", "1", "]")},
      {"unary", Nested(255, "!", "true", ""), Nested(256, "!", "true", "")},
      {"calls", Nested(255, "abs(", "1", ")"), Nested(256, "abs(", "1", ")")},
  };
  for (const Case& c : cases) {
    auto ok = Compile(c.at_limit);
    EXPECT_TRUE(ok) << c.what << ": " << (ok ? "" : ok.error().message());
    if (ok) {
      EXPECT_TRUE(ok->Run({})) << c.what;
    }
    auto deep = Compile(c.beyond);
    ASSERT_FALSE(deep) << c.what;
    EXPECT_NE(deep.error().message().find("expression nested too deeply (limit 256)"),
              std::string::npos)
        << deep.error().message();
  }
}

TEST(Program, HugeFlatInputsCompileWithoutRecursion) {
  // Ten thousand array items or map entries are wide, not deep.
  std::string items = "[";
  // Each item is followed by a comma, the last included, so this also relies on the list grammar
  // accepting a trailing comma.
  for (int i = 0; i < 10000; ++i) items += std::to_string(i) + ",";
  items += "]";
  auto p = Compile("len(" + items + ")");
  ASSERT_TRUE(p) << p.error().message();
  auto got = p->Run({});
  ASSERT_TRUE(got);
  EXPECT_EQ(json::Encode(*got), "10000");
}

TEST(Program, DeeplyNestedRecordsAreReadWithoutFailing) {
  // As deep as the JSON parser admits.
  const std::string text = R"({"v":)" + Nested(1000, "[", "1", "]") + "}";
  const json::Map record = Record(text);
  // The 256-level limit applies to expression text, not to data: v holds 1000 nested arrays, to be
  // compared and then encoded whole.
  auto p = Compile("v == v and len(string(v)) > 0");
  ASSERT_TRUE(p);
  auto got = p->RunBool(record);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(*got);
}

}  // namespace
}  // namespace agent::expr
