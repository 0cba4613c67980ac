// The quirks: answers a real platform sends that the polite defaults never do.

#include <set>
#include <string>

#include "sandbox_fixture.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox::testing {
namespace {

// Switches on the feed's quirks and checks the pages they change. The quirks are set in the
// sandbox options or by a PUT to /_control/quirks, and pages are then fetched with Page as raw
// text or with Objects as parsed lists. Where a test needs something to compare with, it fetches
// the plain page first, so the order of control calls and fetches matters.
constexpr const char* kAsc = "/api/v2/feeds?fields=id,updated_at&limit=";

class QuirksTest : public SandboxTest {
 protected:
  std::string Page(int limit, const std::string& cursor = "") {
    auto res = Get(kAsc + std::to_string(limit) + (cursor.empty() ? "" : "&updated_at=" + cursor));
    EXPECT_TRUE(res);
    return res ? res->body : "";
  }
  /// The objects of a page that is JSON.
  json::List Objects(int limit, const std::string& cursor = "") {
    Result<json::Value> page = json::Parse(Page(limit, cursor));
    EXPECT_TRUE(page && page->IsList());
    // A page that is not a list is reported above and becomes an empty list, so callers go on
    // without touching a missing value.
    return page && page->IsList() ? *page->AsList() : json::List{};
  }
};

TEST_F(QuirksTest, SplitRunsEndsAPageAtItsLimitInsideARunOfEqualTimes) {
  StartSandbox(WithData(0));
  // The run is five indicators at .000001, followed by one at .000002, so a cursor at the run's
  // time leaves only that last one to find.
  Control("POST", "/_control/indicators",
          R"({"count": 5, "updated_at": "2024-02-01T00:00:00.000001Z"})");
  Control("POST", "/_control/indicators",
          R"({"count": 1, "updated_at": "2024-02-01T00:00:00.000002Z"})");

  // Politely, a page never ends inside the run: 3 asked for, 5 served.
  EXPECT_EQ(Objects(3).size(), 5U);
  Control("PUT", "/_control/quirks", R"({"split_runs": true})");
  const json::List split = Objects(3);
  ASSERT_EQ(split.size(), 3U);
  // The next page after the last time skips the two others of the run, as a client would.
  const json::List next = Objects(3, Text(split.back(), "updated_at"));
  ASSERT_EQ(next.size(), 1U);
  EXPECT_EQ(Text(next[0], "updated_at"), "2024-02-01T00:00:00.000002Z");
  EXPECT_EQ(json::Encode(*Control("GET", "/_control/quirks").Find("split_runs")), "true");
}

TEST_F(QuirksTest, NullElementsNullTimesAndMalformedMembersHitEveryNth) {
  SandboxOptions options = WithData(20);
  options.data.quirks = Quirks{.null_elements = 4, .null_times = 5, .malformed = 10};
  StartSandbox(options);

  const std::string body = Page(20);
  // Indicators 10 and 20 carry the malformed member, so the page is not JSON at all.
  EXPECT_FALSE(json::Parse(body));
  EXPECT_NE(body.find(R"("extensions":{"flag":tru})"), std::string::npos);

  // The PUT changes just the quirk it names; the other two stay on and are counted below.
  Control("PUT", "/_control/quirks", R"({"malformed": 0})");
  const json::List all = Objects(20);
  std::size_t nulls = 0;
  std::size_t null_times = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A null element has no members, so it is counted and skipped before the lookup below is
    // dereferenced.
    if (all[i].IsNull()) {
      ++nulls;
      continue;
    }
    if (all[i].Find("updated_at")->IsNull()) ++null_times;
  }
  EXPECT_EQ(all.size(), 25U) << "20 objects and a null after every 4th";
  EXPECT_EQ(nulls, 5U);
  EXPECT_TRUE(all[4].IsNull());
  EXPECT_EQ(null_times, 4U) << "indicators 5, 10, 15 and 20";
}

TEST_F(QuirksTest, VariedTimesAreTheSameInstantsWithOffsetsAndZeroToNineDigits) {
  StartSandbox(WithData(40));
  const json::List plain = Objects(40);
  // A time on a whole second can be written without any fraction.
  Control("POST", "/_control/indicators", R"({"count": 10, "updated_at": "2024-06-01T12:00:00Z"})");
  Control("PUT", "/_control/quirks", R"({"varied_times": true, "upper_ids": true})");
  const json::List varied = Objects(1000);
  ASSERT_EQ(varied.size(), 50U);

  std::set<std::size_t> digits;
  std::set<std::string> zones;
  for (std::size_t i = 0; i < varied.size(); ++i) {
    const std::string text = Text(varied[i], "updated_at");
    const std::size_t dot = text.find('.');
    // Starts after the 19 characters of date and time, so that the dashes of the date are not
    // taken for an offset. For a time ending in ".000001Z" the dot is at 19 and the zone at 26,
    // giving 26 - 19 - 1 = 6 digits.
    const std::size_t zone = text.find_first_of("Z+-", 19);
    digits.insert(dot == std::string::npos ? 0 : zone - dot - 1);
    zones.insert(text.substr(zone));
    // The ten indicators added later come after the first 40, so those can be compared by index
    // with the page fetched before the quirks.
    if (i < plain.size()) {
      EXPECT_EQ(*rfc3339::ParseMicros(text), *rfc3339::ParseMicros(Text(plain[i], "updated_at")));
      std::string upper = Text(plain[i], "id");
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(Text(varied[i], "id"), upper);
    }
  }
  EXPECT_EQ(digits, (std::set<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(zones, (std::set<std::string>{"Z", "+03:00", "-05:30", "+14:00", "-12:00"}));
}

TEST_F(QuirksTest, UnknownQuirksAndWrongTypesAreRefusedAndChangeNothing) {
  StartSandbox(WithData(1));
  // split_runs is valid here, but the unknown name refuses the whole request, so it must still be
  // false below.
  Control("PUT", "/_control/quirks", R"({"split_runs": true, "bogus": 1})", 400);
  Control("PUT", "/_control/quirks", R"({"null_times": -1})", 400);
  Control("PUT", "/_control/quirks", R"({"upper_ids": "yes"})", 400);
  EXPECT_EQ(json::Encode(Control("GET", "/_control/quirks")),
            R"({"malformed":0,"null_elements":0,"null_times":0,"split_runs":false,)"
            R"("upper_ids":false,"varied_times":false})");
}

}  // namespace
}  // namespace agent::sandbox::testing
