/*
 * Checks how plain texts become enum members and how refused texts are reported. A constructor
 * such as NewIoCType gives an optional member; NewEnum and NewEnums run such a constructor over
 * one text or a list and turn a refusal into an error that names the type and the text. ZoneCode
 * and MISPAttributeType then translate finished members into codes for other systems. The tests
 * share no state, so they can run in any order.
 */
#include "domain/enums.h"

#include <gtest/gtest.h>

#include "json/value.h"

namespace agent::domain {
namespace {

using Texts = std::vector<std::string>;

template <class E>
Texts Strings(const std::vector<E>& members) {
  Texts out;
  for (const auto& m : members) out.push_back(m.String());
  return out;
}

TEST(DomainEnums, ConstructorsNormaliseOrMatchExactly) {
  struct Case {
    const char* what;
    std::optional<std::string> got;
    std::optional<std::string> want;
  };
  // The constructors return optionals of different member types, so each result is reduced to an
  // optional string to fit one table. A refusal stays nullopt and can't be confused with a member
  // whose text is empty.
  auto text = [](const auto& member) -> std::optional<std::string> {
    if (!member) return std::nullopt;
    return member->String();
  };
  // IoCType, FeedItemAction, SortingDirection, IoCZone and FileMode upper-case their input, so
  // "SocketV6" becomes "SOCKETV6". FeedIndicatorField, NADType and NADColor match letter for
  // letter, so "id" passes and "ID" doesn't.
  const Case cases[] = {
      {"type ipv4", text(NewIoCType("ipv4")), "IPV4"},
      {"type SocketV6", text(NewIoCType("SocketV6")), "SOCKETV6"},
      {"type hash", text(NewIoCType("hash")), std::nullopt},
      {"action create", text(NewFeedItemAction("create")), "CREATE"},
      {"direction asc", text(NewSortingDirection("asc")), "ASC"},
      {"direction ASC", text(NewSortingDirection("ASC")), "ASC"},
      {"zone Malicious", text(NewIoCZone("Malicious")), "MALICIOUS"},
      {"file mode rolling", text(NewFileMode("rolling")), "ROLLING"},
      {"field id", text(NewFeedIndicatorField("id")), "id"},
      {"field ID", text(NewFeedIndicatorField("ID")), std::nullopt},
      {"field related_objects", text(NewFeedIndicatorField("related_objects")), "related_objects"},
      {"NAD type dn", text(NewNADType("dn")), "dn"},
      {"NAD type DN", text(NewNADType("DN")), std::nullopt},
      {"colour white", text(NewNADColor("white")), "0"},
      {"colour orange", text(NewNADColor("orange")), "7"},
      {"colour Orange", text(NewNADColor("Orange")), std::nullopt},
      {"colour code 7", text(NewNADColor("7")), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(DomainEnums, CodeTables) {
  // A colour member holds the code, not the name: "orange" goes in and String() gives "7". The
  // code itself is not accepted as input.
  const std::pair<const char*, const char*> colours[] = {
      {"white", "0"},  {"red", "1"},  {"black", "2"}, {"grey", "3"},
      {"yellow", "4"}, {"blue", "5"}, {"green", "6"}, {"orange", "7"}};
  for (const auto& [name, code] : colours) EXPECT_EQ(NewNADColor(name)->String(), code) << name;

  const std::pair<const char*, const char*> zones[] = {
      {"MALICIOUS", "1"}, {"SUSPICIOUS", "2"}, {"CLEAN", "3"}, {"UNKNOWN", "4"}};
  for (const auto& [zone, code] : zones) EXPECT_EQ(ZoneCode(*NewIoCZone(zone)), code) << zone;

  // The mapping can't be reversed, since both address families share "ip-src". "file" is a valid
  // IoCType without an attribute type, hence the optional.
  const std::pair<const char*, std::optional<std::string_view>> misp[] = {
      {"ipv4", "ip-src"},
      {"ipv6", "ip-src"},
      {"domain", "domain"},
      {"url", "url"},
      {"socketv4", "ip-src|port"},
      {"socketv6", "ip-src|port"},
      {"sha256", "sha256"},
      {"sha1", "sha1"},
      {"md5", "md5"},
      {"file", std::nullopt}};
  for (const auto& [type, want] : misp)
    EXPECT_EQ(MISPAttributeType(*NewIoCType(type)), want) << type;
}

TEST(DomainEnums, NewEnumsDropsRepeatsAndReportsEveryUnknownTextOnce) {
  // Repeats are judged on the finished member: "ipv4" and "IPv4" differ as texts but both become
  // IPV4, and the first one keeps its place.
  auto types = NewEnums(NewIoCType, Texts{"ipv4", "IPv4", "url"});
  ASSERT_TRUE(types) << types.error().message();
  EXPECT_EQ(Strings(*types), (Texts{"IPV4", "URL"}));

  // One bad text fails the whole list, even with "ipv4" in it. Bad texts are listed once each, in
  // order of first appearance.
  auto bad = NewEnums(NewIoCType, Texts{"hash", "ipv4", "hash", "mac"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid domain.IoCType values: ['hash', 'mac']");

  // Repeats are dropped before the wording is chosen, so two equal bad texts give the singular
  // form without brackets.
  auto one = NewEnums(NewIoCType, Texts{"hash", "hash"});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "invalid domain.IoCType value: 'hash'");

  auto empty = NewEnums(NewIoCType, Texts{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(DomainEnums, NewEnumNamesTheQualifiedType) {
  auto orange = NewEnum(NewNADColor, "orange");
  ASSERT_TRUE(orange);
  EXPECT_EQ(*orange, "7");

  struct Case {
    std::optional<Error> err;
    const char* want;
  };
  auto error = [](const auto& result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The prefix belongs to the type: FileMode reports under "files", the others here under
  // "domain". The refused text is quoted with its letter case unchanged.
  const Case cases[] = {
      {error(NewEnum(NewNADColor, "Orange")), "invalid domain.NADColor value: 'Orange'"},
      {error(NewEnum(NewFileMode, "circular")), "invalid files.FileMode value: 'circular'"},
      {error(NewEnum(NewFeedIndicatorField, "ID")),
       "invalid domain.FeedIndicatorField value: 'ID'"},
      {error(NewEnum(NewSortingDirection, "up")), "invalid domain.SortingDirection value: 'up'"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.err.has_value()) << c.want;
    EXPECT_EQ(c.err->message(), c.want);
  }
}

TEST(DomainEnums, ErrInvalidEnumValueIsNothingWithoutTexts) {
  EXPECT_FALSE(ErrInvalidEnumValue<IoCType>(Texts{}).has_value());
  EXPECT_EQ(ErrInvalidEnumValue<NADType>(Texts{"a", "b", "a", "c"})->message(),
            "invalid domain.NADType values: ['a', 'b', 'c']");
}

TEST(DomainEnums, ToStringsKeepsTheTextsOfAList) {
  const json::Value mixed(json::List{json::Value("a"), json::Value(1), json::Value("b"),
                                     json::Value(json::List{json::Value("nested")})});
  // The number and the nested list are skipped, and "nested" is not lifted into the result. An
  // empty list gives an empty result, while a value that is no list gives nullopt.
  EXPECT_EQ(ToStrings(mixed), (Texts{"a", "b"}));
  EXPECT_EQ(ToStrings(json::Value(json::List{})), Texts{});
  EXPECT_EQ(ToStrings(json::Value("a")), std::nullopt);
  EXPECT_EQ(ToStrings(json::Value()), std::nullopt);
}

}  // namespace
}  // namespace agent::domain
