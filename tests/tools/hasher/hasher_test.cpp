#include "tools/hasher/hasher.h"

#include <gtest/gtest.h>

#include "json/json.h"

namespace agent::hasher {
namespace {

std::uint64_t HashOf(std::string_view text) {
  auto value = json::Parse(text);
  EXPECT_TRUE(value) << text;
  return Hash(*value);
}

TEST(Hasher, TreesThatDifferOnlyInListOrderHashEqual) {
  const std::pair<const char*, const char*> same[] = {
      {R"([1,2,3])", R"([3,1,2])"},
      {R"({"feeds":[{"id":"a","feeds":[{"id":"x"},{"id":"y"}]},{"id":"b"}]})",
       R"({"feeds":[{"id":"b"},{"feeds":[{"id":"y"},{"id":"x"}],"id":"a"}]})"},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})"},
      {R"([0])", R"([-0])"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(HashOf(a), HashOf(b)) << a << " vs " << b;
}

TEST(Hasher, AnyOtherDifferenceChangesTheHash) {
  const std::pair<const char*, const char*> different[] = {
      {R"(["1"])", R"([1])"},
      {R"(null)", R"(false)"},
      {R"(false)", R"(true)"},
      {R"([])", R"({})"},
      {R"("")", R"(null)"},
      {R"(["a","a","b"])", R"(["a","b","b"])"},
      {R"(["ab","c"])", R"(["a","bc"])"},
      {R"({"a":1})", R"({"b":1})"},
      {R"({"a":[1,[2]]})", R"({"a":[[1],2]})"},
      {R"({"feeds":[{"id":"a","feeds":[{"id":"x","name":"X"}]}]})",
       R"({"feeds":[{"id":"a","feeds":[{"id":"x","name":"Y"}]}]})"},
      {R"({"feeds":[{"id":"a"}]})", R"({"feeds":[{"id":"a"},{"id":"a"}]})"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(HashOf(a), HashOf(b)) << a << " vs " << b;
}

TEST(Hasher, KeepsItsValuesFromBuildToBuild) {
  // The stored catalogue hash is compared with this function's result at every start: a changed
  // function costs every installation one drop and a full download, so it changes only on purpose.
  EXPECT_EQ(HashOf(R"({"feeds":[{"id":"a","name":"A"}]})"), 9126645765962002051U);
}

}  // namespace
}  // namespace agent::hasher
