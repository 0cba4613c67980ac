/*
 * Feeds JSON text straight to the page and tree decoders, with no server involved, and checks both
 * the decoded values and the refusals. Indicator pages keep each object's original bytes next to a
 * few fields read from it, so the tests cover syntax in members the decoder does not read as well
 * as those it does. Trees and domain pages are decoded into plain structures, and a rendered
 * domain must decode back to an equal value.
 */
#include "transport/rest/page_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::rest {
namespace {

constexpr const char* kId = "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d";

// The members are pasted in unchecked, which lets tests build malformed objects around a valid id.
// Object(R"("type":7)") gives an object with kId and a numeric type; an empty argument gives the
// id alone.
std::string Object(const std::string& members) {
  std::string object = R"({"id":")";
  object.append(kId).append("\"");
  if (!members.empty()) object.append(",").append(members);
  return object.append("}");
}

TEST(FeedsPage, KeepsEachObjectsBytesAsReceivedAndReadsItsHead) {
  // Spacing, key order, escapes and unknown members must all survive in the body.
  const std::string first =
      R"({ "value" : "evil.example", "zone":"MALICIOUS", "extra": {"a": [1, 2.50, "\u00e9"]},)"
      R"( "type":"DOMAIN", "updated_at":"2024-03-05T14:07:09.123456+03:00", "id":")" +
      std::string(kId) + "\" }";
  const std::string second = R"({"id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}","updated_at":null})";
  // The null between the objects is skipped, so two indicators come out of three elements. The
  // line breaks, commas and spaces around an object are not part of its Body.
  const std::string body = "[\n  " + first + " ,\n  null,\n" + second + "\n]";

  auto page = DecodeFeedsPage(body);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 2U);
  EXPECT_EQ((*page)[0].Body, first);
  EXPECT_EQ((*page)[0].ID.String(), kId);
  EXPECT_EQ((*page)[0].Type, "DOMAIN");
  EXPECT_EQ((*page)[0].Value, "evil.example");
  EXPECT_EQ((*page)[0].Zone, "MALICIOUS");
  // 14:07:09.123456 at +03:00 is 11:07:09.123456 UTC, so the offset is applied and the
  // microseconds are kept.
  EXPECT_EQ((*page)[0].UpdatedAt, 1709636829123456);
  EXPECT_EQ((*page)[1].Body, second);
  // The parsed ID is normalised to lower case without braces, while the Body checked above keeps
  // the form that was received.
  EXPECT_EQ((*page)[1].ID.String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ((*page)[1].UpdatedAt, 0);
}

TEST(FeedsPage, AcceptsEveryStandardUUIDForm) {
  for (const char* id :
       {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
        "URN:UUID:6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
        "6ba7b8109dad11d180b400c04fd430c8"}) {
    auto parsed = ParseAnyUUID(id);
    ASSERT_TRUE(parsed) << id;
    EXPECT_EQ(parsed->String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8") << id;
  }
}

TEST(FeedsPage, TimesBeforeTheEpochCountAsZero) {
  auto page = DecodeFeedsPage("[" + Object(R"("updated_at":"1969-07-20T20:17:40Z")") + "]");
  // This time would be a negative count of microseconds; it is raised to 0 and does not fail the
  // page.
  ASSERT_TRUE(page);
  EXPECT_EQ(page->front().UpdatedAt, 0);
}

TEST(FeedsPage, EmptyArrayIsAnEmptyPage) {
  auto page = DecodeFeedsPage(" [ ] ");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->empty());
}

TEST(FeedsPage, OneUndecodableIndicatorFailsTheWholePage) {
  const std::string good = Object(R"("updated_at":"2024-03-05T14:07:09Z")");
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  // Most cases put a good object first, so "element 1" also shows that elements are numbered from
  // 0. An empty time is an error, although a null one decodes as 0. The truncated case cuts the
  // second object after 20 characters, in the middle of its id. The deep case nests 200 arrays
  // inside an object inside the page array, 202 levels against a limit of 128.
  const Case cases[] = {
      {"bad uuid", "[" + good + R"(,{"id":"not-a-uuid"}])", "element 1"},
      {"missing id", "[" + good + R"(,{"type":"URL"}])", "invalid UUID"},
      {"bad time", "[" + good + "," + Object(R"("updated_at":"yesterday")") + "]", "parse time"},
      {"empty time", "[" + Object(R"("updated_at":"")") + "]", "parse time"},
      {"numeric time", "[" + Object(R"("updated_at":1709636829)") + "]", "\"updated_at\""},
      {"type of wrong kind", "[" + Object(R"("type":7)") + "]", "\"type\": expected a text"},
      {"element not an object", "[" + good + ",42]", "element 1: expected a JSON object"},
      {"not an array", good, "expected a JSON array"},
      {"truncated", "[" + good + "," + good.substr(0, 20), "decode feeds"},
      {"not json", "<html>502</html>", "decode feeds"},
      {"too deep", "[" + Object(R"("x":)" + std::string(200, '[') + std::string(200, ']')) + "]",
       "nesting deeper than 128"},
      // Members the decoder never reads are checked all the same: the body is stored whole.
      {"malformed unread literal", "[" + good + "," + Object(R"("attributes":{"x":tru})") + "]",
       "decode feeds"},
      {"malformed unread number", "[" + Object(R"("network":[1.2.3])") + "]", "decode feeds"},
      {"bad escape in an unread text", "[" + Object(R"("description":"a\qb")") + "]",
       "decode feeds"},
      {"unread member without a value", "[" + Object(R"("file":)") + "]", "decode feeds"},
  };
  for (const auto& c : cases) {
    auto page = DecodeFeedsPage(c.body);
    ASSERT_FALSE(page) << c.name;
    EXPECT_NE(page.error().message().find(c.error), std::string::npos)
        << c.name << ": " << page.error().message();
  }
}

TEST(FeedsPage, BracketsInsideStringsDoNotCountAsNesting) {
  // 500 brackets would be far over the limit of 128 if text counted as nesting. The escaped quote
  // that follows must not end the string either, or the last brace would be taken for structure.
  const std::string deep_text(500, '[');
  auto page = DecodeFeedsPage("[" + Object(R"("value":")" + deep_text + R"(\"{")") + "]");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->front().Value, deep_text + "\"{");
}

TEST(FeedsTree, DecodesNestedFeedsWithAbsentMembers) {
  auto tree = DecodeFeedsTree(
      R"({"feeds":[{"id":"a","name":"A","description":"top","feeds":[)"
      R"({"id":"b","parent_id":"a","name":"B","feeds":null}]},{"id":"c","name":"C"}]})");
  ASSERT_TRUE(tree) << tree.error().message();
  ASSERT_EQ(tree->Feeds.size(), 2U);
  const FeedsTreeItem& a = tree->Feeds[0];
  EXPECT_EQ(a.ID, "a");
  EXPECT_EQ(a.Description, "top");
  // An absent parent_id or description stays unset, while absent or null feeds simply give an
  // empty list.
  EXPECT_FALSE(a.ParentID);
  ASSERT_EQ(a.Feeds.size(), 1U);
  EXPECT_EQ(a.Feeds[0].ParentID, "a");
  EXPECT_TRUE(a.Feeds[0].Feeds.empty());
  EXPECT_FALSE(tree->Feeds[1].Description);

  auto empty = DecodeFeedsTree("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Feeds.empty());
}

TEST(FeedsTree, RefusesWrongShapes) {
  // The last body stops right after the colon, so it fails as broken JSON; the others are well
  // formed but hold the wrong kind of value.
  for (const char* body :
       {"[]", R"({"feeds":{}})", R"({"feeds":[1]})", R"({"feeds":[{"name":5}]})", "{\"feeds\":"}) {
    EXPECT_FALSE(DecodeFeedsTree(body)) << body;
  }
}

TEST(DomainsPage, DecodesDomainsAndTheirCategories) {
  auto page = DecodeDomainsPage(
      R"([{"fqdn":"a.example","original_fqdn":"A.example.","updated_at":1709636829123456,)"
      R"("last_categorized_at":18446744073709551615,"categories":[{"id":3,"name":"Malware",)"
      R"("description":"bad","group_name":"Threats","group_id":1}]},)"
      R"({"fqdn":"b.example","updated_at":2}])");
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->size(), 2U);
  const Domain& a = (*page)[0];
  EXPECT_EQ(a.Fqdn, "a.example");
  EXPECT_EQ(a.OriginalFqdn, "A.example.");
  EXPECT_EQ(a.UpdatedAt, 1709636829123456U);
  // This is the largest unsigned 64-bit value, 2^64 - 1. Reading it through a signed integer or a
  // double would not preserve it.
  EXPECT_EQ(a.LastCategorizedAt, 18446744073709551615U);
  ASSERT_EQ(a.Categories.size(), 1U);
  EXPECT_EQ(a.Categories[0], (DomainsCategory{3, "Malware", "bad", "Threats", 1}));
  EXPECT_TRUE((*page)[1].Categories.empty());
}

TEST(DomainsPage, RefusesWrongShapes) {
  // Timestamps are unsigned numbers here, so -1 is refused, and the text "1" is not converted.
  for (const char* body : {R"([{"fqdn":1}])", R"([{"updated_at":-1}])", R"([{"updated_at":"1"}])",
                           R"([{"categories":{}}])", R"([{"categories":[1]}])", R"({})"}) {
    EXPECT_FALSE(DecodeDomainsPage(body)) << body;
  }
}

TEST(DomainsPage, RendersAsJSONWithTheAPIKeys) {
  // The initialiser is positional: the output below shows that 5 is UpdatedAt and 6 is
  // LastCategorizedAt. Swapping those members in the struct would compile and break this test.
  const Domain domain{"a.example", "A.example.", {{3, "Malware", "x<y", "Threats", 1}}, 5, 6};
  std::string out;
  RenderJSON(out, domain);
  EXPECT_EQ(out, R"({"categories":[{"description":"x\u003cy","group_id":1,"group_name":"Threats",)"
                 R"("id":3,"name":"Malware"}],"fqdn":"a.example","last_categorized_at":6,)"
                 R"("original_fqdn":"A.example.","updated_at":5})");
  auto back = DecodeDomainsPage("[" + out + "]");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->front(), domain);
}

}  // namespace
}  // namespace agent::rest
