/*
 * Checks the generated indicator data directly, with no server in between. A store is built from a
 * seed, a size and a feed list, then read back as JSON pages or through ID lookup; the 32-bit
 * permutation is exercised on its own at the end. The tests share no state. Where a whole store is
 * needed, AllObjects joins its pages into one list, using the last update time seen as the next
 * cursor.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "json/json.h"
#include "sandbox/indicators.h"
#include "sandbox/synthetic.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox {
namespace {

std::vector<FeedRef> SomeFeeds() { return {{"f1", "Feed One"}, {"f2", "Feed Two"}}; }

// Pages until an empty page comes back. A page that does not parse records a failure and ends the
// walk with what was gathered so far, so a caller has to check the size before relying on the
// contents.
json::List AllObjects(const IndicatorStore& store) {
  FeedsQuery query;
  query.limit = 1000;
  json::List all;
  std::int64_t cursor = 0;
  for (;;) {
    query.bound = cursor;
    const Result<json::Value> page = json::Parse(store.Page(query));
    EXPECT_TRUE(page) << (page ? "" : page.error().message());
    if (!page || page->AsList()->empty()) return all;
    for (const json::Value& item : *page->AsList()) all.push_back(item);
    // The bound is exclusive, so nothing is skipped only as long as a page never ends inside a run
    // of equal update times.
    cursor = *rfc3339::ParseMicros(*all.back().Find("updated_at")->AsString());
  }
}

TEST(DatasetTest, SameSeedGivesTheSameObjectsAndAnotherSeedOthers) {
  const IndicatorStore a(42, 300, SomeFeeds());
  const IndicatorStore b(42, 300, SomeFeeds());
  const IndicatorStore c(43, 300, SomeFeeds());
  FeedsQuery query;
  EXPECT_EQ(a.Page(query), b.Page(query));
  EXPECT_NE(a.Page(query), c.Page(query));
}

TEST(DatasetTest, ObjectsAreRealisticAndValuesMatchTheirType) {
  const std::map<std::string, std::string> value_patterns = {
      {"IPV4", R"((\d{1,3}\.){3}\d{1,3})"},
      {"IPV6", R"(2001:db8(:[0-9a-f]{4}){6})"},
      {"SOCKETV4", R"((\d{1,3}\.){3}\d{1,3}:\d{4,5})"},
      {"SOCKETV6", R"(\[2001:db8(:[0-9a-f]{4}){6}\]:\d{4,5})"},
      {"DOMAIN", R"([a-z]+-[a-z]+[0-9a-z]+\.[a-z]+)"},
      {"URL", R"(https?://[a-z]+-[a-z]+[0-9a-z]+\.[a-z]+/[a-z-]+/[0-9a-f]{8}\.php)"},
      {"MD5", "[0-9a-f]{32}"},
      {"SHA1", "[0-9a-f]{40}"},
      {"SHA256", "[0-9a-f]{64}"},
      {"FILE", "[0-9a-f]{64}"},
  };
  // RE2 objects can be neither copied nor moved, so the map owns them through pointers.
  std::map<std::string, std::unique_ptr<RE2>> matchers;
  for (const auto& [type, pattern] : value_patterns) {
    matchers[type] = std::make_unique<RE2>(pattern);
  }
  const IndicatorStore store(5, 2000, SomeFeeds());
  const json::List all = AllObjects(store);
  ASSERT_EQ(all.size(), 2000u);

  std::set<std::string> ids;
  std::set<std::string> types;
  std::size_t shared_times = 0;
  std::size_t total_size = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const json::Value& object = all[i];
    const std::string encoded = json::Encode(object);
    total_size += encoded.size();
    EXPECT_GE(encoded.size(), 700u) << encoded;
    EXPECT_LE(encoded.size(), 2600u) << encoded;
    const std::string type = *object.Find("type")->AsString();
    const std::string value = *object.Find("value")->AsString();
    types.insert(type);
    // Stops the test on a type without a pattern, because at() on the next line would throw.
    ASSERT_TRUE(matchers.contains(type)) << type;
    EXPECT_TRUE(RE2::FullMatch(value, *matchers.at(type))) << type << " " << value;
    ids.insert(*object.Find("id")->AsString());
    EXPECT_EQ(object.AsMap()->size(), kFieldCount + 1) << encoded;  // every field and "action"
    // Equal times are neighbours in the walk, so three objects with one time add two to the count.
    // Of 2000 objects, more than 200 must repeat the time before them.
    if (i > 0 && *object.Find("updated_at") == *all[i - 1].Find("updated_at")) ++shared_times;
  }
  EXPECT_EQ(ids.size(), all.size());
  EXPECT_EQ(types.size(), kIocTypeCount);
  EXPECT_GT(shared_times, all.size() / 10) << "several indicators should share an update time";
  const double mean = static_cast<double>(total_size) / static_cast<double>(all.size());
  EXPECT_GT(mean, 1000);
  EXPECT_LT(mean, 2048);
}

TEST(DatasetTest, IdsLeadBackToTheirIndexAndForeignIdsToNothing) {
  const IndicatorStore store(9, 500, SomeFeeds());
  // Includes both ends of the 500-object range, 0 and 499, where an off-by-one bound would show.
  for (std::uint32_t index : {0u, 1u, 250u, 499u}) {
    EXPECT_EQ(store.Find(store.Id(index)), std::optional<std::uint32_t>(index));
  }
  const IndicatorStore other(10, 500, SomeFeeds());
  EXPECT_EQ(store.Find(other.Id(3)), std::nullopt);
  EXPECT_EQ(store.Find("00000000-0000-4000-8000-000000000000"), std::nullopt);
  EXPECT_EQ(store.Find("not-a-uuid"), std::nullopt);
  // The seed is again 9, so only the size differs: index 550 exists among 600 objects but not
  // among 500.
  const IndicatorStore larger(9, 600, SomeFeeds());
  EXPECT_EQ(store.Find(larger.Id(550)), std::nullopt) << "an index beyond the store";
}

TEST(DatasetTest, PermutationIsABijection) {
  for (std::uint32_t x : {0u, 1u, 2u, 0xFFFFFFFFu, 123456789u, 0x80000000u}) {
    EXPECT_EQ(Unpermute32(Permute32(x)), x);
  }
  // The set reaches 100,000 entries only if no two inputs share an image.
  std::set<std::uint32_t> images;
  for (std::uint32_t x = 0; x < 100'000; ++x) images.insert(Permute32(x));
  EXPECT_EQ(images.size(), 100'000u);
}

}  // namespace
}  // namespace agent::sandbox
