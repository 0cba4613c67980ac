/*
 * Checks JSONPath queries from compiling through selection to extraction, plus the limits on
 * nesting and size. A path goes through MustCompile to a Query, which is then run against a parsed
 * document: Select gives pointers to the matching nodes, while Extract folds them into one value
 * or a not-found error. Select's results point into the document, so the tests keep the parsed
 * value in a local that outlives them. The limit tests call Compile directly where the compile
 * result itself is under test.
 */
#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "jsonpath/case_support.h"
#include "jsonpath/jsonpath.h"
#include "jsonpath/parser.h"

namespace agent::jsonpath {
namespace {

using testing_support::Values;

// A parse failure is recorded but does not stop the test; the caller goes on with a default Value.
// EXPECT_TRUE evaluates what is streamed into it on failure alone, so error() is not touched when
// parsing worked.
json::Value ParseJson(std::string_view text) {
  auto value = json::Parse(text);
  EXPECT_TRUE(value) << value.error().message();
  return value ? std::move(*value) : json::Value();
}

// On a bad path the failure is recorded and the query for the root, "$", is returned, so the
// caller still has a Query to run.
Query MustCompile(std::string_view path) {
  auto query = Compile(path);
  EXPECT_TRUE(query) << path << ": " << query.error().message();
  return query ? std::move(*query) : *Compile("$");
}

const char* const kRecord = R"({
  "id": "6f9e", "type": "url", "value": "http://x.test/", "tags": [],
  "feeds": [{"name": "phishing", "score": 80}, {"name": "botnet", "score": 40}],
  "attributes": {"x": {"asn": 64500}}
})";

TEST(Extract, GivesOneValueAListForSeveralAndNotFoundForNone) {
  const json::Value record = ParseJson(kRecord);
  struct Case {
    const char* path;
    const char* want;  // JSON, or nullptr for not found
  };
  for (const Case& c : std::initializer_list<Case>{
           {"$.id", R"("6f9e")"},
           {"$.attributes.x", R"({"asn":64500})"},
           {"$.feeds[*].name", R"(["phishing","botnet"])"},
           {"$.feeds[?@.score > 50].name", R"("phishing")"},
           // One selected node that is itself a list stays that list, not a list of it.
           {"$.tags", "[]"},
           {"$.zone", nullptr},
           {"$.tags[*]", nullptr},
       }) {
    SCOPED_TRACE(c.path);
    auto value = MustCompile(c.path).Extract(record);
    if (c.want == nullptr) {
      ASSERT_FALSE(value);
      EXPECT_TRUE(value.error().Is(ErrNotFound()));
      EXPECT_EQ(value.error().message(), fmt::format("jsonpath {}: not found", c.path));
    } else {
      ASSERT_TRUE(value) << value.error().message();
      EXPECT_EQ(json::Encode(*value), c.want);
    }
  }
}

TEST(Select, ReturnsNodesOfTheDocumentWithoutCopying) {
  const json::Value record = ParseJson(kRecord);
  const auto nodes = MustCompile("$.feeds[1]").Select(record);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes.front(), &record.Find("feeds")->AsList()->at(1));
}

TEST(Select, CopiesOfAQueryShareOneCompiledForm) {
  const json::Value record = ParseJson(kRecord);
  const Query original = MustCompile("$.feeds[*].score");
  const Query copy = original;
  EXPECT_EQ(copy.text(), "$.feeds[*].score");
  EXPECT_EQ(Values(copy.Select(record)), Values(original.Select(record)));
}

// One compiled query, literal pattern included, used by several threads at once; run under
// ThreadSanitizer this shows that evaluation keeps no shared mutable state.
TEST(Select, OneQueryServesManyThreads) {
  // The pattern keeps botnet in every thread, and the score test depends on thread t's limit of t
  // * 10: with t = 1, spam fails since 10 > 10 is false, and scam passes since 20 > 10.
  const Query query = MustCompile("$.feeds[?search(@.name, 'bot') || @.score > $.limit].name");
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> seen(kThreads);
  {
    // The block ends by destroying the jthreads, which joins them, so the checks below read seen
    // after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it; each thread writes its own seen[t], so no lock is
      // needed.
      threads.emplace_back([&, t] {
        const json::Value record = ParseJson(fmt::format(
            R"({{"limit": {}, "feeds": [{{"name": "botnet", "score": 1}},
                {{"name": "spam", "score": 10}}, {{"name": "scam", "score": 20}}]}})",
            t * 10));
        for (int i = 0; i < 200; ++i) {
          std::string names;
          for (const json::Value* node : query.Select(record)) names += *node->AsString() + ",";
          // A name list is stored when it differs from the last one, so 200 equal results leave
          // one entry and a wavering result leaves more.
          if (seen[t].empty() || seen[t].back() != names) seen[t].push_back(names);
        }
      });
    }
  }
  EXPECT_EQ(seen[0], std::vector<std::string>{"botnet,spam,scam,"});
  EXPECT_EQ(seen[1], std::vector<std::string>{"botnet,scam,"});
  EXPECT_EQ(seen[2], std::vector<std::string>{"botnet,"});
  EXPECT_EQ(seen[3], std::vector<std::string>{"botnet,"});
}

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(Limits, NestingIsBoundedAtCompileTime) {
  const json::Value doc = ParseJson(R"([{"a": 1}, {"a": 2}])");
  // Within the limit the nesting works as usual.
  const int deepest = kMaxNesting - 1;
  auto ok = Compile("$[?" + Repeat("(", deepest) + "@.a == 2" + Repeat(")", deepest) + "]");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(json::Encode(json::Value(Values(ok->Select(doc)))), R"([{"a":2}])");
  // deepest - 1 repeats plus the closing @.a == 2 make a chain of deepest operands, and just the
  // last one can match.
  auto chain = Compile("$[?" + Repeat("@.a == 3 || ", deepest - 1) + "@.a == 2]");
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_EQ(json::Encode(json::Value(Values(chain->Select(doc)))), R"([{"a":2}])");

  const std::string too_deep = fmt::format("nesting deeper than {}", kMaxNesting);
  for (int depth : {kMaxNesting + 1, 100000}) {
    for (const std::string& path : {
             "$[?" + Repeat("(", depth) + "@.a" + Repeat(")", depth) + "]",
             "$[?" + Repeat("!(", depth) + "@.a" + Repeat(")", depth) + "]",
             "$" + Repeat("[?@", depth) + Repeat("]", depth),
             "$[?" + Repeat("length(", depth) + "@" + Repeat(")", depth) + " > 0]",
             // Chains deepen the tree as much as nesting does.
             "$[?" + Repeat("@.a && ", depth) + "@.a]",
             "$[?" + Repeat("@.a || ", depth) + "@.a]",
             "$[?" + Repeat("@.a && @.b || ", depth) + "@.a]",
         }) {
      auto query = Compile(path);
      ASSERT_FALSE(query) << path.substr(0, 40);
      EXPECT_NE(query.error().message().find(too_deep), std::string::npos)
          << query.error().message();
    }
  }
}

TEST(Limits, DescendantsOfTheDeepestParsableRecordAreAllVisited) {
  // json::Parse refuses nesting beyond 1024; this record reaches just below that.
  constexpr int kDepth = 1000;
  // The 1000 nested objects have one member each, so $..* yields 1000 nodes, ending with the
  // innermost 7; the outermost object is nobody's child and is not counted.
  const json::Value doc = ParseJson(Repeat(R"({"n":)", kDepth) + "7" + Repeat("}", kDepth));
  const auto all = MustCompile("$..*").Select(doc);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(*all.back(), json::Value(7));
  EXPECT_EQ(Values(MustCompile("$..[?@ == 7]").Select(doc)), json::List{json::Value(7)});
}

TEST(Limits, LargeListsAreSelectedWhole) {
  json::List items(100000, json::Value(1));
  const json::Value doc(std::move(items));
  EXPECT_EQ(MustCompile("$[*]").Select(doc).size(), 100000u);
  EXPECT_EQ(MustCompile("$[?@ == 1]").Select(doc).size(), 100000u);
  // Indices 0, 1000, ... 99000 are taken: 100000 / 1000 = 100.
  EXPECT_EQ(MustCompile("$[::1000]").Select(doc).size(), 100u);
}

}  // namespace
}  // namespace agent::jsonpath
