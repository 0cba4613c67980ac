/*
 * Checks how one JSON feed record becomes a MISPIndicator, or an error for the first key that
 * can't be used. Each case starts from the same good record and changes only the keys it is about,
 * so a result can be traced to that change. Required keys fail when missing or of the wrong kind,
 * while the comment and the lists fall back to empty. Entries within the related objects list are
 * checked as strictly as the record's own keys.
 */
#include "domain/mappers/misp_indicator.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/json.h"

namespace agent::domain {
namespace {

constexpr const char* kID = "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d";

/// A record that parses, with `changes` applied: a key set to a value, or removed when the value
/// is the text "<absent>".
json::Value Record(std::initializer_list<std::pair<std::string, json::Value>> changes = {}) {
  // Parsed anew on every call, so changes made for one case can't leak into the next.
  json::Value record = *json::Parse(R"({
    "id": "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d", "type": "socketv4", "value": "10.0.0.1:80",
    "action": "create", "first_seen": "2024-03-05T14:07:09.5+03:00",
    "last_seen": "2024-03-06T00:00:00Z", "zone": "malicious",
    "feed_names": ["Botnets", 7, null, "Phishing"], "threat_actors": ["APT1"],
    "malwares": ["Emotet"],
    "related_objects": [{"id": "r1", "type": "Domain", "value": "bad.example"}],
    "info": "socket indicator", "comment": "seen twice"})");
  for (const auto& [key, value] : changes) {
    // Removing a key differs from setting it to null, which keeps the key with a null value; the
    // cases below use both. The marker text itself therefore can't be given to a key as a value.
    if (value == json::Value("<absent>")) {
      record.AsMap()->Erase(key);
    } else {
      record.AsMap()->Set(key, value);
    }
  }
  return record;
}

TEST(ParseMISPIndicator, ReadsEveryKeyTheSynchronisationNeeds) {
  const auto parsed = ParseMISPIndicator(Record());
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->ID, kID);
  EXPECT_EQ(parsed->Type, std::string_view("SOCKETV4"));
  EXPECT_EQ(parsed->Value, "10.0.0.1:80");
  EXPECT_EQ(parsed->Action, std::string_view("CREATE"));
  // The number counts microseconds since 1970 in UTC, with the digit mark set before the fraction.
  // 14:07:09.5 at +03:00 is 11:07:09.5 UTC, or 1709636829.5 seconds; the offset is kept beside it
  // in seconds, 3 * 3600 = 10800.
  EXPECT_EQ(parsed->FirstSeen, (rfc3339::Instant{1709636829'500000, 3 * 3600}))
      << "the offset it was written with stays";
  EXPECT_EQ(parsed->LastSeen, (rfc3339::Instant{1709683200'000000, 0}));
  EXPECT_EQ(parsed->Zone, std::string_view("MALICIOUS"));
  EXPECT_EQ(parsed->FeedNames, (std::vector<std::string>{"Botnets", "Phishing"}))
      << "numbers and nulls in the list are dropped";
  EXPECT_EQ(parsed->ThreatActors, std::vector<std::string>{"APT1"});
  EXPECT_EQ(parsed->Malware, std::vector<std::string>{"Emotet"});
  ASSERT_EQ(parsed->Relations.size(), 1u);
  // The type of a related object is normalised like the main one, from "Domain" to DOMAIN. Its id
  // "r1" shows that a related id need not be a UUID, unlike the record's own.
  EXPECT_EQ(parsed->Relations[0], (MISPRelation{"r1", IoCType("DOMAIN"), "bad.example"}));
  EXPECT_EQ(parsed->Info, "socket indicator");
  EXPECT_EQ(parsed->Comment, "seen twice");
}

TEST(ParseMISPIndicator, OptionalKeysTakeWhatTheyCanAndDefaultTheRest) {
  struct Case {
    const char* name;
    json::Value record;
    std::function<void(const MISPIndicator&)> check;
  };
  // A value of the wrong kind counts as absent here: the number 12 gives an empty comment, and a
  // lone text is not turned into a list of one. The same goes for a single related object that is
  // not inside a list.
  const Case cases[] = {
      {"type and action in any letter case", Record({{"type", "IPv4"}, {"action", "Delete"}}),
       [](const MISPIndicator& i) {
         EXPECT_EQ(i.Type, std::string_view("IPV4"));
         EXPECT_EQ(i.Action, std::string_view("DELETE"));
       }},
      {"an upper-case id is kept in canonical form",
       Record({{"id", "0B3A8C3E-5F6D-4C1A-9E2B-7D8F9A0B1C2D"}}),
       [](const MISPIndicator& i) { EXPECT_EQ(i.ID, kID); }},
      {"no comment", Record({{"comment", "<absent>"}}),
       [](const MISPIndicator& i) { EXPECT_EQ(i.Comment, ""); }},
      {"a numeric comment", Record({{"comment", 12}}),
       [](const MISPIndicator& i) { EXPECT_EQ(i.Comment, ""); }},
      {"feed names given as one text", Record({{"feed_names", "Botnets"}}),
       [](const MISPIndicator& i) { EXPECT_TRUE(i.FeedNames.empty()); }},
      {"no lists at all",
       Record({{"feed_names", "<absent>"},
               {"threat_actors", "<absent>"},
               {"malwares", "<absent>"},
               {"related_objects", "<absent>"}}),
       [](const MISPIndicator& i) {
         EXPECT_TRUE(i.FeedNames.empty() && i.ThreatActors.empty() && i.Malware.empty() &&
                     i.Relations.empty());
       }},
      {"related objects given as an object",
       Record({{"related_objects", json::Map{{"id", "r1"}, {"type", "url"}, {"value", "x"}}}}),
       [](const MISPIndicator& i) { EXPECT_TRUE(i.Relations.empty()); }},
  };
  for (const auto& c : cases) {
    // The checks run inside lambdas, where a failure would show only the lambda's line; the trace
    // adds the name of the case.
    SCOPED_TRACE(c.name);
    const auto parsed = ParseMISPIndicator(c.record);
    ASSERT_TRUE(parsed) << parsed.error().message();
    c.check(*parsed);
  }
}

TEST(ParseMISPIndicator, RefusesTheFirstBadKeyWithItsOwnText) {
  struct Case {
    json::Value record;
    std::string error;
  };
  // Two kinds of message appear. A key that is missing or holds the wrong JSON kind gives "misp
  // invalid ..." with the key's name, while a text that is no member of its enum passes on the
  // enum's own error. So the list under "type" gives "misp invalid ioc type", but "ipv5" is quoted
  // back. A record or related object that is no map fails on "id", the first key read.
  const Case cases[] = {
      {Record({{"id", "<absent>"}}), "misp invalid id"},
      {Record({{"id", 7}}), "misp invalid id"},
      // The id goes into MISP's request paths: only a UUID may.
      {Record({{"id", ""}}), "misp invalid id"},
      {Record({{"id", "../../users/delete/1"}}), "misp invalid id"},
      {Record({{"id", "0b3a8c3e5f6d4c1a9e2b7d8f9a0b1c2d"}}), "misp invalid id"},
      {Record({{"id", "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2/"}}), "misp invalid id"},
      {Record({{"type", json::List{"ipv4"}}}), "misp invalid ioc type"},
      {Record({{"type", "ipv5"}}), "invalid domain.IoCType value: 'ipv5'"},
      {Record({{"value", "<absent>"}}), "misp invalid value"},
      {Record({{"action", true}}), "misp invalid action"},
      {Record({{"action", "remove"}}), "invalid domain.FeedItemAction value: 'remove'"},
      {Record({{"first_seen", 1709636829}}), "misp invalid first seen"},
      {Record({{"last_seen", nullptr}}), "misp invalid last seen"},
      {Record({{"zone", "<absent>"}}), "misp invalid zone"},
      {Record({{"zone", "RED"}}), "invalid domain.IoCZone value: 'RED'"},
      {Record({{"related_objects",
                json::List{json::Map{{"id", "r1"}, {"type", "disk"}, {"value", "x"}}}}}),
       "invalid domain.IoCType value: 'disk'"},
      {Record({{"related_objects", json::List{"bad.example"}}}), "misp invalid id"},
      {Record({{"related_objects", json::List{json::Map{{"id", "r1"}, {"type", "url"}}}}}),
       "misp invalid value"},
      {Record({{"info", "<absent>"}}), "misp invalid info"},
      // Keys are read in order: the earliest bad one decides.
      {Record({{"value", 1}, {"zone", 2}, {"info", 3}}), "misp invalid value"},
      {Record({{"zone", "RED"}, {"info", "<absent>"}}), "invalid domain.IoCZone value: 'RED'"},
      {json::Value(json::List{}), "misp invalid id"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseMISPIndicator(c.record);
    // The cases have no names, so the encoded record identifies the failing one.
    ASSERT_FALSE(parsed) << json::Encode(c.record);
    EXPECT_EQ(parsed.error().message(), c.error) << json::Encode(c.record);
  }
}

TEST(ParseMISPIndicator, ATimeThatIsNotAnRFC3339DateTimeFailsWithTheParsersError) {
  // A date without a time, a space in place of the "T", and a text that is no date. All are
  // strings, so they pass the kind check that stops a number with "misp invalid first seen" and
  // reach the time parser.
  for (const char* text : {"2024-03-05", "2024-03-05 14:07:09Z", "yesterday"}) {
    const auto parsed = ParseMISPIndicator(Record({{"first_seen", text}}));
    ASSERT_FALSE(parsed) << text;
    // Only the start is compared, which leaves the rest of the parser's wording free to change.
    EXPECT_TRUE(parsed.error().message().starts_with("parse time")) << parsed.error().message();
  }
}

}  // namespace
}  // namespace agent::domain
