// The MISP service against the sandbox's MISP emulator: the exchanges of each action in order,
// as the emulator recorded them, and what MISP holds afterwards.

#include "service/misp_service.h"

#include <gtest/gtest.h>

#include "service/misp_values.h"
#include "support/capture_writer.h"
#include "support/misp_emulator.h"

namespace agent::service {
namespace {

using agent::testing::MispEmulator;
using Requests = std::vector<std::string>;

// One id serves as the record's id, the event's uuid and the uuid of the event's main attribute;
// Main() finds the attribute by that equality.
constexpr const char* kA = "0b3a8c3e-5f6d-4c1a-9e2b-7d8f9a0b1c2d";
constexpr const char* kB = "1c4b9d4f-6a7e-4d2b-8f3c-8e9a0b1c2d3e";
constexpr const char* kC = "2d5c0e5a-7b8f-4e3c-9a4d-9f0b1c2d3e4f";

/// A record map as a mapper in front of the sink produces it.
json::Value Record(const char* id, const char* action, const char* type, const char* value,
                   std::initializer_list<std::pair<std::string, json::Value>> more = {}) {
  // The two times differ in form on purpose: first_seen has an offset, last_seen is in UTC.
  json::Map record{{"id", id},
                   {"action", action},
                   {"type", type},
                   {"value", value},
                   {"zone", "MALICIOUS"},
                   {"first_seen", "2024-03-05T14:07:09+03:00"},
                   {"last_seen", "2024-03-06T10:00:00Z"},
                   {"info", std::string(type) + " indicator"}};
  // Applied after the defaults, so a case can replace one, such as the zone, as well as add keys.
  for (const auto& [key, v] : more) record.Set(key, v);
  return record;
}

json::Value Relations(std::initializer_list<std::pair<const char*, const char*>> relations) {
  json::List list;
  int n = 0;
  for (const auto& [type, value] : relations) {
    // Ids restart at r1 with each call, so the same id can stand for different relations in two
    // records. Matching has to go by type and value.
    list.push_back(json::Map{{"id", "r" + std::to_string(++n)}, {"type", type}, {"value", value}});
  }
  return list;
}

class MISPServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This client is separate from the one the service builds from the same options, so changes
    // made through it reach MISP without the service knowing.
    ASSERT_TRUE(api_->Init(misp_.Client()));
    Build({});
  }

  /// The service under test, with the tag settings of the cases and `custom_tags`.
  void Build(std::vector<std::string> custom_tags) {
    // Replaces the service but leaves the emulator's contents alone. The Malware prefix is empty,
    // yet the separator is still written: Emotet becomes "=Emotet".
    auto service =
        NewMISPService({.client = misp_.Client(),
                        .prefixes = {.Feed = "feed", .Malware = "", .ThreatActor = "actor"},
                        .custom_tags = std::move(custom_tags)});
    ASSERT_TRUE(service) << service.error().message();
    service_ = *service;
  }

  Status Send(std::initializer_list<json::Value> records) {
    // The logger travels in the context and records from debug level up, which lets a test count
    // the messages about skipped records.
    return service_->Send(log::WithLogger(Context(), log::Logger(log_, log::Level::Debug)),
                          json::List(records));
  }
  /// Sends, expects success, and returns the exchanges it made.
  Requests Apply(std::initializer_list<json::Value> records) {
    // Forgetting the earlier exchanges first means the returned list holds this batch alone, so a
    // test can compare it whole.
    misp_.Forget();
    const Status sent = Send(records);
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. After
    // a failed send the exchanges are still returned.
    EXPECT_TRUE(sent) << sent.error().message();
    return misp_.Requests();
  }

  /// Names of the event's tags in the order they were attached.
  std::vector<std::string> Tags(const char* uuid) {
    std::vector<std::string> names;
    // The event is held in a local because Find returns a pointer into it. An event without tags,
    // or one MISP lacks, gives an empty list.
    const json::Value event = misp_.Event(uuid);
    const json::Value* tags = event.Find("Tag");
    for (const json::Value& tag : tags != nullptr ? *tags->AsList() : json::List{}) {
      names.push_back(MispEmulator::Text(tag, "name"));
    }
    return names;
  }
  /// Values of the event's live attributes, main attribute first.
  std::vector<std::string> Values(const char* uuid) {
    std::vector<std::string> values;
    const json::Value event = misp_.Event(uuid);
    const json::Value* attributes = event.Find("Attribute");
    for (const json::Value& a : attributes != nullptr ? *attributes->AsList() : json::List{}) {
      // Deleted attributes may remain in the event with a flag, so they are filtered here. One
      // without the flag counts as live.
      const json::Value* deleted = a.Find("deleted");
      if (deleted == nullptr || !*deleted->AsBool())
        values.push_back(MispEmulator::Text(a, "value"));
    }
    return values;
  }
  /// The main attribute as MISP holds it.
  json::Value Main(const char* uuid) {
    const json::Value event = misp_.Event(uuid);
    // Needs an event that has an attribute list, as the lookup is dereferenced unchecked. If no
    // attribute bears the event's uuid, the result is a null value.
    for (const json::Value& a : *event.Find("Attribute")->AsList()) {
      if (MispEmulator::Text(a, "uuid") == uuid) return a;
    }
    return {};
  }
  double Count(const std::string& what) { return *misp_.Summary().Find(what)->AsNumber(); }

  // Declared before both clients so that it outlives them.
  MispEmulator misp_;
  /// The test's own client, to change MISP as someone else would.
  std::shared_ptr<rest::MISPAPI> api_ = rest::NewMISPAPI();
  std::shared_ptr<MISPService> service_;
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

TEST_F(MISPServiceTest, ABareCreateIsTheEventAndItsMainAttribute) {
  const std::string a = kA;
  EXPECT_EQ(Apply({Record(kA, "create", "ipv4", "10.0.0.1")}),
            (Requests{"POST /events/add", "POST /attributes/add/" + a}));
  const json::Value event = misp_.Event(kA);
  EXPECT_EQ(MispEmulator::Text(event, "info"), "ipv4 indicator");
  EXPECT_EQ(MispEmulator::Text(event, "threat_level_id"), "1");
  const json::Value main = Main(kA);
  EXPECT_EQ(MispEmulator::Text(main, "type"), "ip-src");
  EXPECT_EQ(MispEmulator::Text(main, "object_relation"), kA);
  // 14:07:09 at +03:00 is 11:07:09 in UTC. The request body below still has the offset, so the
  // conversion is done on MISP's side and not by the service.
  EXPECT_EQ(MispEmulator::Text(main, "first_seen"), "2024-03-05T11:07:09.000000+00:00");
  const auto sent = misp_.Exchanges().back().body;
  EXPECT_NE(sent.find(R"("first_seen":"2024-03-05T14:07:09+03:00")"), std::string::npos)
      << "sent to the second with the offset it was given in: " << sent;
}

TEST_F(MISPServiceTest, CreateTagsTheEventAndAddsOneAttributePerRelation) {
  // A custom tag comes ahead of those made from the record, which gives it tag number 1 in the
  // paths below.
  Build({"tlp:amber"});
  const std::string a = kA;
  const Requests requests = Apply({Record(
      kA, "CREATE", "domain", "Bad.Example",
      {{"feed_names", json::List{"Botnets", "Phishing", "Botnets"}},
       {"malwares", json::List{"Emotet"}},
       {"threat_actors", json::List{"APT1"}},
       {"related_objects", Relations({{"ipv4", "10.0.0.1"}, {"socketv4", "10.0.0.1:80"}})}})});
  // Five distinct tags are all created before the first is attached, and they get the numbers 1 to
  // 5 in that order. The three attribute requests are the main attribute and one for each
  // relation, all addressed to the event's uuid.
  EXPECT_EQ(requests, (Requests{"POST /events/add", "POST /tags/add", "POST /tags/add",
                                "POST /tags/add", "POST /tags/add", "POST /tags/add",
                                "POST /events/addTag/1/1", "POST /events/addTag/1/2",
                                "POST /events/addTag/1/3", "POST /events/addTag/1/4",
                                "POST /events/addTag/1/5", "POST /attributes/add/" + a,
                                "POST /attributes/add/" + a, "POST /attributes/add/" + a}))
      << "a feed named twice is one tag";
  EXPECT_EQ(Tags(kA), (std::vector<std::string>{"tlp:amber", "feed=Botnets", "feed=Phishing",
                                                "=Emotet", "actor=APT1"}));
  EXPECT_EQ(Values(kA), (std::vector<std::string>{"bad.example", "10.0.0.1", "10.0.0.1|80"}));
}

TEST_F(MISPServiceTest, UpdateOfAnEventMISPLacksIsTheCreateSequence) {
  const std::string a = kA;
  // The edit is tried first and finds no event; the rest is what a create would send, and the edit
  // isn't repeated.
  EXPECT_EQ(Apply({Record(kA, "update", "url", "http://x.example/a",
                          {{"feed_names", json::List{"Botnets"}}})}),
            (Requests{"PUT /events/edit/" + a, "POST /events/add", "POST /tags/add",
                      "POST /events/addTag/1/1", "POST /attributes/add/" + a}));
  EXPECT_EQ(Values(kA), std::vector<std::string>{"http://x.example/a"});
}

TEST_F(MISPServiceTest, UpdateAttachesMissingTagsAndDetachesEveryOther) {
  Apply({Record(kA, "create", "ipv4", "10.0.0.1", {{"feed_names", json::List{"A"}}})});
  // The create above made feed=A tag 1, so X becomes tag 2 and feed=B will be tag 3. That explains
  // addTag/1/3 and removeTag/1/2 below.
  domain::MISPTag other{.Name = "X"};
  ASSERT_TRUE(api_->CreateTag(Context(), other));
  ASSERT_TRUE(api_->AttachTagToEvent(Context(), "1", other.ID));
  ASSERT_EQ(Tags(kA), (std::vector<std::string>{"feed=A", "X"}));

  const std::string a = kA;
  // Both wanted tags are posted, even feed=A, which exists already, but only the missing one is
  // attached. Attaching comes before detaching.
  EXPECT_EQ(
      Apply({Record(kA, "update", "ipv4", "10.0.0.1", {{"feed_names", json::List{"A", "B"}}})}),
      (Requests{"PUT /events/edit/" + a, "POST /tags/add", "POST /tags/add",
                "POST /events/addTag/1/3", "POST /events/removeTag/1/2",
                "PUT /attributes/edit/" + a, "POST /attributes/restSearch"}))
      << "feed=B attached, X detached, feed=A left alone; MISP's event number in the paths";
  EXPECT_EQ(Tags(kA), (std::vector<std::string>{"feed=A", "feed=B"}));
}

// MISP stores values in its own form (sockets as address|port, hashes lower-case, IPv6
// compressed): a relation that MISP holds in that form is the same relation, and an UPDATE that
// changes nothing sends nothing for it.
TEST_F(MISPServiceTest, UpdateMatchesRelationsInTheFormMISPStoresThem) {
  // Id, type and main value stay fixed, so two records differ in nothing but the action and the
  // relations.
  const auto record = [](const char* action, json::Value relations) {
    return Record(kA, action, "sha256",
                  "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                  {{"related_objects", std::move(relations)}});
  };
  const json::Value relations = Relations({{"socketv4", "10.0.0.1:80"},
                                           {"socketv6", "[2001:DB8:0:0::1]:443"},
                                           {"md5", "D41D8CD98F00B204E9800998ECF8427E"},
                                           {"domain", "Mixed.Example"}});
  Apply({record("create", relations)});
  // The main attribute and four relations.
  ASSERT_EQ(Values(kA).size(), 5u);

  const std::string a = kA;
  // No attribute is added or deleted: the search returns the stored forms and all four relations
  // match them. Comparing the raw text would replace each one on every update.
  EXPECT_EQ(Apply({record("update", relations)}),
            (Requests{"PUT /events/edit/" + a, "PUT /attributes/edit/" + a,
                      "POST /attributes/restSearch"}));

  // One relation gone, one new: the new one is added, the stale one deleted, with DELETE.
  std::string stale;
  // The path of the deletion ends in the attribute's own uuid, which the test has to look up while
  // the attribute is still live.
  const json::Value before = misp_.Event(kA);
  for (const json::Value& attribute : *before.Find("Attribute")->AsList()) {
    if (MispEmulator::Text(attribute, "value") == "mixed.example") {
      stale = MispEmulator::Text(attribute, "uuid");
    }
  }
  // Three relations return in other spellings and must match: [2001:db8::1]:443 and the earlier
  // [2001:DB8:0:0::1]:443 both compare as 2001:db8::1|443. The new url has the id r4 that the
  // domain had, and still the one is added and the other deleted, in that order.
  EXPECT_EQ(
      Apply({record("update", Relations({{"socketv4", "10.0.0.1:80"},
                                         {"socketv6", "[2001:db8::1]:443"},
                                         {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
                                         {"url", "http://new.example/"}}))}),
      (Requests{"PUT /events/edit/" + a, "PUT /attributes/edit/" + a, "POST /attributes/restSearch",
                "POST /attributes/add/" + a, "DELETE /attributes/delete/" + stale}));
  EXPECT_EQ(Values(kA),
            (std::vector<std::string>{
                "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "10.0.0.1|80",
                "2001:db8::1|443", "d41d8cd98f00b204e9800998ecf8427e", "http://new.example/"}));
}

TEST_F(MISPServiceTest, TheComparisonFormIsMISPsStoredForm) {
  struct Case {
    const char* type;
    const char* value;
    const char* stored;
  };
  // Values already in stored form must come out unchanged, since they are compared with what MISP
  // returns. For [2001:DB8::0:1]:443 the brackets go, the address is compressed and lower-cased,
  // and the port follows a bar. A url keeps its case, because its path can be case-sensitive.
  for (const auto& c : std::initializer_list<Case>{
           {"ip-src|port", "10.0.0.1:80", "10.0.0.1|80"},
           {"ip-src|port", "10.0.0.1|80", "10.0.0.1|80"},
           {"ip-src|port", "[2001:DB8::0:1]:443", "2001:db8::1|443"},
           {"ip-src|port", "2001:db8::1|443", "2001:db8::1|443"},
           {"ip-src", " 2001:0DB8:0000::0001 ", "2001:db8::1"},
           {"ip-src", "10.0.0.1", "10.0.0.1"},
           {"sha1", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
            "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
           {"domain", "Bad.Example", "bad.example"},
           {"url", "http://Bad.Example/A", "http://Bad.Example/A"},
       }) {
    EXPECT_EQ(StoredMISPValue(c.type, c.value), c.stored) << c.type << " " << c.value;
  }
}

TEST_F(MISPServiceTest, DeleteMarksTheCommentAndAddsOneFalsePositiveSighting) {
  const std::string a = kA;
  const std::string b = kB;
  Apply({Record(kA, "create", "ipv4", "10.0.0.1"),
         Record(kB, "create", "ipv4", "10.0.0.2", {{"zone", "clean"}, {"comment", "c"}})});

  // A delete travels as an edit of the event and its main attribute; no DELETE request is made for
  // either.
  EXPECT_EQ(
      Apply({Record(kB, "delete", "ipv4", "10.0.0.2", {{"zone", "clean"}, {"comment", "c"}})}),
      (Requests{"PUT /events/edit/" + b, "PUT /attributes/edit/" + b,
                "POST /attributes/restSearch"}))
      << "a clean indicator gets no sighting";
  // The mark is appended to an existing comment after "; ". The record for A has no comment, so
  // there the mark stands alone.
  EXPECT_EQ(MispEmulator::Text(Main(kB), "comment"), "c; WHITELISTED");

  // Existing sightings are read before one is added. That is what makes a repeated delete stop at
  // the read below.
  EXPECT_EQ(
      Apply({Record(kA, "delete", "ipv4", "10.0.0.1")}),
      (Requests{"PUT /events/edit/" + a, "PUT /attributes/edit/" + a, "POST /attributes/restSearch",
                "GET /sightings/index/1", "POST /sightings/add/" + a}));
  EXPECT_EQ(MispEmulator::Text(Main(kA), "comment"), "FALSE POSITIVE");
  EXPECT_EQ(Apply({Record(kA, "delete", "ipv4", "10.0.0.1")}).back(), "GET /sightings/index/1")
      << "one sighting is enough";
  EXPECT_EQ(Count("sightings"), 1);
  EXPECT_EQ(Count("events"), 2) << "nothing is removed";
}

// A batch resent after MISP failed half-way through converges: the event that exists is
// reconciled rather than refused, what is missing is added, and nothing is duplicated.
TEST_F(MISPServiceTest, ABatchResentAfterAFailureConverges) {
  // Kept in an array so that each resend delivers exactly the same records.
  const json::Value records[] = {
      Record(kA, "create", "ipv4", "10.0.0.1",
             {{"feed_names", json::List{"A", "B"}},
              {"related_objects", Relations({{"domain", "a.example"}})}}),
      Record(kB, "create", "url", "http://b.example/",
             {{"feed_names", json::List{"A"}},
              {"related_objects", Relations({{"domain", "b.example"}, {"ipv4", "10.0.0.2"}})}}),
      Record(kC, "create", "md5", "d41d8cd98f00b204e9800998ecf8427e"),
  };
  // B's event is made, then MISP fails on B's first attribute.
  misp_.Fault(R"({"kind":"status","status":503,"after":2,"count":1,"path":"/attributes/add"})");
  const Status failed = Send({records[0], records[1], records[2]});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("Service Unavailable"), std::string::npos)
      << failed.error().message();
  EXPECT_EQ(Values(kA).size(), 2u) << "the record before the failure stays applied";
  EXPECT_TRUE(Values(kB).empty());
  EXPECT_TRUE(misp_.Event(kC).IsNull()) << "the record after it is not attempted";

  const std::string b = kB;
  const Requests resent = Apply({records[0], records[1], records[2]});
  // Every record tries the creation again, A and B included; for an event that exists, the edit
  // follows it.
  EXPECT_EQ(std::count(resent.begin(), resent.end(), "POST /events/add"), 3);
  EXPECT_EQ(std::count(resent.begin(), resent.end(), "PUT /events/edit/" + b), 1)
      << "B exists: reconciled as UPDATE";
  // The first pass checks the resend, the second the state after one more delivery. The six
  // attributes are two for A, three for B and one for C; the two tags are feed=A and feed=B,
  // shared between the events.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Values(kA), (std::vector<std::string>{"10.0.0.1", "a.example"}));
    EXPECT_EQ(Values(kB), (std::vector<std::string>{"http://b.example/", "b.example", "10.0.0.2"}))
        << "the relations come with the main attribute the first delivery missed";
    EXPECT_EQ(Values(kC), (std::vector<std::string>{"d41d8cd98f00b204e9800998ecf8427e"}));
    EXPECT_EQ(Tags(kB), std::vector<std::string>{"feed=A"});
    EXPECT_EQ(Count("events"), 3);
    EXPECT_EQ(Count("tags"), 2);
    EXPECT_EQ(Count("attributes"), 6);
    Apply({records[0], records[1], records[2]});  // and once more: still the same
  }
}

TEST_F(MISPServiceTest, ABadRecordStopsItsBatchWithItsOwnError) {
  struct Case {
    json::Value bad;
    std::string error;
  };
  // An unknown zone, a date without a time, an unknown type, and an id that isn't a UUID. Ids
  // become part of request paths such as /events/edit/, so the last would change which path is
  // called.
  const Case cases[] = {
      {Record(kB, "create", "ipv4", "10.0.0.2", {{"zone", "RED"}}),
       "invalid domain.IoCZone value: 'RED'"},
      {Record(kB, "create", "ipv4", "10.0.0.2", {{"first_seen", "2024-03-05"}}),
       "parse time \"2024-03-05\": not an RFC 3339 date-time"},
      {Record(kB, "create", "disk", "10.0.0.2"), "invalid domain.IoCType value: 'disk'"},
      {Record("../../users/delete/1", "create", "ipv4", "10.0.0.2"), "misp invalid id"},
  };
  for (const auto& c : cases) {
    // Without the reset, A's event from the previous case would still be there and the count below
    // would no longer show what this batch did.
    misp_.Control("POST", "/_control/misp/reset");
    const Status sent = Send({Record(kA, "create", "ipv4", "10.0.0.1"), c.bad,
                              Record(kC, "create", "ipv4", "10.0.0.3")});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), c.error);
    EXPECT_EQ(Count("events"), 1) << "the first applied, the third not attempted";
  }
}

// MISP refuses an attribute without a type, so a FILE indicator would fail its batch at every
// delivery: it is left out, and so are FILE relations, while the rest is delivered.
TEST_F(MISPServiceTest, FileIndicatorsAndRelationsAreLeftOut) {
  const Requests requests = Apply(
      {Record(kA, "create", "ipv4", "10.0.0.1"), Record(kB, "create", "file", "invoice.exe"),
       Record(kC, "create", "sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
              {{"related_objects", Relations({{"file", "invoice.exe"}, {"url", "http://c/"}})}})});
  EXPECT_TRUE(misp_.Event(kB).IsNull());
  EXPECT_EQ(Values(kC),
            (std::vector<std::string>{"da39a3ee5e6b4b0d3255bfef95601890afd80709", "http://c/"}));
  // No request was refused, so the file values were dropped before sending and not rejected by
  // MISP.
  for (const auto& e : misp_.Exchanges()) EXPECT_LT(e.status, 400) << e;
  EXPECT_EQ(log_->WithMessage("skip indicator without misp attribute type").size(), 1u);
  EXPECT_EQ(log_->WithMessage("skip relation without misp attribute type").size(), 1u);
  // Two for A, its event and main attribute, and three for C, its event, main attribute and url.
  EXPECT_EQ(requests.size(), 2u + 3u) << "nothing is sent for B or for C's file relation";
}

TEST_F(MISPServiceTest, AStaleAttributeAlreadyGoneCountsAsDeleted) {
  Apply({Record(kA, "create", "ipv4", "10.0.0.1",
                {{"related_objects", Relations({{"url", "http://old/"}})}})});
  // Someone deletes it between the search and the deletion.
  misp_.Fault(
      R"({"kind":"reply","status":404,"count":1,"path":"/attributes/delete","body":"{\"name\":\"Invalid attribute\",\"message\":\"Invalid attribute\",\"url\":\"/attributes/delete\"}"})");
  // The record names no relations, so the stored url is stale and gets a deletion, which the fault
  // answers with 404. Apply itself checks that the batch still succeeds.
  const Requests requests = Apply({Record(kA, "update", "ipv4", "10.0.0.1")});
  // The prefix is 26 characters long; what follows is the attribute's uuid, which this test
  // doesn't look up.
  EXPECT_EQ(requests.back().substr(0, 26), "DELETE /attributes/delete/");
  EXPECT_EQ(misp_.Exchanges().back().status, 404);
}

TEST_F(MISPServiceTest, AnEmptyBatchSendsNothing) { EXPECT_TRUE(Apply({}).empty()); }

}  // namespace
}  // namespace agent::service
