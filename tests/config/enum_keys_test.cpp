#include "config/enum_keys.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace agent::config {
namespace {

// The members as pkl/agent.pkl documents them in its type aliases. The configuration takes
// them from the domain's enumerations, so this also holds the two spellings together.
TEST(EnumKeys, TakeEveryMemberTheSchemaLists) {
  struct Case {
    const ConfigEnum* kind;
    std::vector<std::string_view> members;
  };
  const Case cases[] = {
      {&kFeedIndicatorField,
       {"id", "cve", "file", "type", "zone", "feeds", "value", "network", "contexts", "last_seen",
        "attributes", "categories", "created_at", "first_seen", "portal_url", "updated_at",
        "description", "related_objects"}},
      {&kIoCType,
       {"md5", "url", "file", "sha1", "ipv4", "ipv6", "domain", "sha256", "socketv4", "socketv6"}},
      {&kFeedItemAction, {"create", "delete", "update"}},
      {&kDirectionSort, {"ASC", "DESC"}},
      {&kFileMode, {"append", "rolling", "truncate"}},
      {&kNadListColor, {"red", "blue", "grey", "black", "green", "white", "orange", "yellow"}},
      {&kNadListType, {"dn", "ip", "md5", "uri"}},
  };
  for (const Case& c : cases) {
    for (const auto member : c.members) {
      EXPECT_TRUE(c.kind->Contains(member)) << c.kind->name << " " << member;
    }
  }
}

// The domain reads some members in any letter case and maps colour names to codes; the
// configuration keeps to the schema's spelling, exactly.
TEST(EnumKeys, RefuseOtherSpellingsAndTheDomainsOwnTexts) {
  struct Case {
    const ConfigEnum* kind;
    std::string_view text;
  };
  const Case cases[] = {
      {&kIoCType, "IPV4"},       {&kIoCType, "Ipv4"},          {&kIoCType, "ipv5"},
      {&kIoCType, ""},           {&kFeedItemAction, "DELETE"}, {&kFeedItemAction, "Update"},
      {&kFileMode, "ROLLING"},   {&kFileMode, "Append"},       {&kDirectionSort, "asc"},
      {&kDirectionSort, "Desc"}, {&kFeedIndicatorField, "ID"}, {&kNadListColor, "Red"},
      {&kNadListColor, "7"},     {&kNadListType, "IP"},        {&kNadListType, "domain"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.kind->Contains(c.text)) << c.kind->name << " " << c.text;
    const Status checked = c.kind->Check(c.text);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              fmt::format("illegal: \"{}\" is not a valid {}", c.text, c.kind->name));
  }
}

}  // namespace
}  // namespace agent::config
