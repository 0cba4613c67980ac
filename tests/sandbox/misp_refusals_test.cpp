#include "misp_fixture.h"

namespace agent::sandbox::testing {
namespace {

constexpr std::string_view kDuplicate = "A similar attribute already exists for this event.";

// Every refusal MISP answers a client of this kind with, on a server holding one event (id 1,
// kEventUuid) with one domain attribute (kEventUuid) and one tag (id 1, "feed=A") attached.
class MispRefusalTest : public MispTest {
 protected:
  void SetUp() override {
    MispTest::SetUp();
    AddEvent(kEventUuid);
    CallJson("POST", "/attributes/add/1",
             R"({"type":"domain","value":"bad.example","uuid":")" + kEventUuid + R"("})");
    CallJson("POST", "/events/addTag/1/" + AddTag("feed=A"));
    AddTag("feed=B");
  }

  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    std::string answer;  // the whole JSON answer
  };

  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    const httplib::Result res = Call(c.method, c.path, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const Result<json::Value> expected = json::Parse(c.answer);
    ASSERT_TRUE(expected) << c.answer;
    const Result<json::Value> got = json::Parse(res->body);
    ASSERT_TRUE(got) << res->body;
    EXPECT_EQ(json::Encode(*got), json::Encode(*expected));
  }

  static std::string SaveFailure(std::string_view what, std::string_view url,
                                 std::string_view errors) {
    return R"({"saved":false,"name":"Could not )" + std::string(what) +
           R"(","message":"Could not )" + std::string(what) + R"(","url":")" + std::string(url) +
           R"(","errors":)" + std::string(errors) + "}";
  }
  static std::string Exception(std::string_view message, std::string_view url) {
    return R"({"name":")" + std::string(message) + R"(","message":")" + std::string(message) +
           R"(","url":")" + std::string(url) + R"("})";
  }
};

TEST_F(MispRefusalTest, EventRefusals) {
  const Case cases[] = {
      {"a known UUID is refused, with where to find it", "POST", "/events/add",
       R"({"uuid":")" + kEventUuid + R"(","info":"again"})", 404,
       Exception("Event already exists, if you would like to edit it, use the url in the location "
                 "header.",
                 "/events/add")},
      {"an empty title", "POST", "/events/add", R"({"uuid":")" + kOtherUuid + R"(","info":""})",
       403, SaveFailure("add Event", "/events/add", R"({"info":["Info cannot be empty."]})")},
      {"a threat level outside 1 to 4", "POST", "/events/add",
       R"({"uuid":")" + kOtherUuid + R"(","info":"x","threat_level_id":""})", 403,
       SaveFailure("add Event", "/events/add", R"({"threat_level_id":["Options : 1, 2, 3, 4"]})")},
      {"editing an unknown event", "PUT", "/events/edit/" + kOtherUuid, R"({"info":"x"})", 404,
       Exception("Invalid event", "/events/edit/" + kOtherUuid)},
      {"viewing an unknown event", "GET", "/events/view/99", "", 404,
       Exception("Invalid event.", "/events/view/99")},
  };
  for (const Case& c : cases) Check(c);
  const httplib::Result again =
      Call("POST", "/events/add", R"({"uuid":")" + kEventUuid + R"(","info":"again"})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_header_value("Location"),
            "http://127.0.0.1:" + std::to_string(sandbox_->port()) + "/events/1");
  EXPECT_EQ(Number(Control("GET", "/_control/misp/summary"), "events"), 1);
}

TEST_F(MispRefusalTest, AttributeRefusals) {
  const std::string relation = R"(","object_relation":"rel-1"})";
  const Case cases[] = {
      {"an unknown event", "POST", "/attributes/add/" + kOtherUuid,
       R"({"type":"domain","value":"x.example"})", 404,
       Exception("Invalid event", "/attributes/add/" + kOtherUuid)},
      {"a duplicate of a live attribute", "POST", "/attributes/add/1",
       R"({"type":"domain","value":"BAD.example"})", 403,
       SaveFailure("add Attribute", "/attributes/add",
                   R"({"value":[")" + std::string(kDuplicate) + R"("]})")},
      {"a duplicate with the existing UUID", "POST", "/attributes/add/1",
       R"({"type":"domain","value":"bad.example","uuid":")" + kEventUuid + R"("})", 403,
       SaveFailure("add Attribute", "/attributes/add",
                   R"({"uuid":["The UUID provided is not unique"],"value":[")" +
                       std::string(kDuplicate) + R"("]})")},
      {"an empty type (no category either)", "POST", "/attributes/add/1",
       R"({"type":"","value":"x"})", 403,
       SaveFailure(
           "add Attribute", "/attributes/add",
           R"({"category":["Options : Payload delivery, Antivirus detection, Payload installation, Files dropped ..."],"type":["Options depend on the selected category."]})")},
      {"a hash of the wrong length", "POST", "/attributes/add/1", R"({"type":"md5","value":"abc"})",
       403,
       SaveFailure(
           "add Attribute", "/attributes/add",
           R"({"value":["Checksum has an invalid length or format (expected: 32 hexadecimal characters). Please double check the value or select type \"other\"."]})")},
      {"a socket without a port", "POST", "/attributes/add/1",
       R"({"type":"ip-src|port","value":"10.0.0.1"})", 403,
       SaveFailure(
           "add Attribute", "/attributes/add",
           R"({"value":["Composite type found but the value not in the composite (value1|value2) format."]})")},
      {"last seen before first seen", "POST", "/attributes/add/1",
       R"({"type":"text","value":"t","first_seen":"2024-01-02T00:00:00Z","last_seen":"2024-01-01T00:00:00Z"})",
       403,
       SaveFailure("add Attribute", "/attributes/add",
                   R"({"last_seen":["Last seen value should be greater than first seen value"]})")},
      {"editing an unknown attribute", "PUT", "/attributes/edit/" + kOtherUuid,
       R"({"value":"x.example"})", 404,
       Exception("Invalid attribute", "/attributes/edit/" + kOtherUuid)},
      {"editing with a timestamp not newer", "PUT", "/attributes/edit/" + kEventUuid,
       R"({"value":"x.example","timestamp":"1"})", 405,
       Exception("Attribute could not be saved: Attribute in the request not newer than the local "
                 "copy.",
                 "/attributes/edit/" + kEventUuid)},
      {"deleting an unknown attribute looks it up before the method", "PUT",
       "/attributes/delete/" + kOtherUuid, "", 404,
       Exception("Invalid attribute", "/attributes/delete/" + kOtherUuid)},
      {"deleting with PUT", "PUT", "/attributes/delete/" + kEventUuid, "", 405,
       Exception("This function is only accessible via POST requests.",
                 "/attributes/delete/" + kEventUuid)},
      {"deleting with GET", "GET", "/attributes/delete/1", "", 405,
       Exception("This function is only accessible via POST requests.", "/attributes/delete/1")},
      {"deleting with PATCH", "PATCH", "/attributes/delete/1", "", 405,
       Exception("This function is only accessible via POST requests.", "/attributes/delete/1")},
  };
  for (const Case& c : cases) Check(c);
  // MISP skips the duplicate check for an attribute that names an object relation.
  CallJson("POST", "/attributes/add/1", R"({"type":"domain","value":"bad.example)" + relation);
  EXPECT_EQ(Number(Control("GET", "/_control/misp/summary"), "attributes"), 2);
}

TEST_F(MispRefusalTest, DeletionIsSoftAndOnlyOnce) {
  for (const char* method : {"POST", "DELETE"}) {
    SCOPED_TRACE(method);
    const std::string uuid =
        method == std::string("POST") ? kOtherUuid : "c0ffee00-1234-4abc-8def-0123456789ab";
    CallJson(
        "POST", "/attributes/add/1",
        R"({"type":"text","value":")" + std::string(method) + R"(","uuid":")" + uuid + R"("})");
    EXPECT_EQ(json::Encode(CallJson(method, "/attributes/delete/" + uuid)),
              R"({"message":"Attribute deleted."})");
    Check({"deleting it again", method, "/attributes/delete/" + uuid, "", 404,
           Exception("Invalid attribute", "/attributes/delete/" + uuid)});
    Check({"its UUID stays taken", "POST", "/attributes/add/1",
           R"({"type":"text","value":"other","uuid":")" + uuid + R"("})", 403,
           SaveFailure("add Attribute", "/attributes/add",
                       R"({"uuid":["The UUID provided is not unique"]})")});
  }
  EXPECT_EQ(Number(Control("GET", "/_control/misp/summary"), "deleted_attributes"), 2);
}

// Tagging answers 200 whatever happens and tells failure by "saved" false; MISP reads the event
// of these two paths by its number only.
TEST_F(MispRefusalTest, TaggingRefusalsAnswer200) {
  const std::string invalid_event = R"({"errors":"Invalid event.","saved":false})";
  const std::string combination = R"({"errors":"Invalid event - tag combination.","saved":false})";
  const Case cases[] = {
      {"attaching by event UUID", "POST", "/events/addTag/" + kEventUuid + "/2", "", 200,
       invalid_event},
      {"attaching to an unknown event", "POST", "/events/addTag/9/2", "", 200, invalid_event},
      {"attaching an unknown tag id", "POST", "/events/addTag/1/77", "", 200,
       R"({"errors":"Tag not found.","saved":false})"},
      {"attaching an unknown tag name", "POST", "/events/addTag/1/nope", "", 200,
       R"({"errors":"Invalid Tag.","saved":false})"},
      {"attaching twice", "POST", "/events/addTag/1/1", "", 200,
       R"({"errors":"Tag is already attached to this event.","saved":false})"},
      {"detaching by event UUID", "POST", "/events/removeTag/" + kEventUuid + "/1", "", 200,
       combination},
      {"detaching a tag not attached", "POST", "/events/removeTag/1/2", "", 200, combination},
      {"a tag without a name", "POST", "/tags/add", R"({"name":""})", 405,
       Exception("Could not add the Tag. [name]: This field cannot be left blank.", "/tags/add")},
      {"a sighting of an unknown attribute", "POST", "/sightings/add/" + kOtherUuid,
       R"({"type":"1"})", 404, Exception("Invalid attribute.", "/sightings/add/" + kOtherUuid)},
      {"a sighting of an unknown type", "POST", "/sightings/add/" + kEventUuid, R"({"type":"7"})",
       403,
       SaveFailure("add Sighting", "/sightings/add", R"({"type":["Invalid sighting type."]})")},
      {"sightings of an unknown event", "GET", "/sightings/index/9", "", 404,
       Exception("Invalid event.", "/sightings/index/9")},
      {"sightings by event UUID", "GET", "/sightings/index/" + kEventUuid, "", 404,
       Exception("Invalid event.", "/sightings/index/" + kEventUuid)},
  };
  for (const Case& c : cases) Check(c);
  // A tag name in any letter case, and the body's event id for a path event that is no number.
  Check({"attaching by name", "POST", "/events/addTag/1/FEED=b", "", 200,
         R"({"check_publish":true,"saved":true,"success":"Tag added."})"});
  Check({"detaching with the id in the body", "POST", "/events/removeTag/x/2",
         R"({"Event":{"id":"1"}})", 200,
         R"({"check_publish":true,"saved":true,"success":"Tag removed."})"});
  EXPECT_EQ(Number(Control("GET", "/_control/misp/summary"), "event_tags"), 1);
}

// What the published API description promises ("UUID or numeric ID"), on request.
TEST_F(MispRefusalTest, LenientIdsAcceptAnEventUuidEverywhere) {
  Control("PUT", "/_control/misp/settings", R"({"lenient_ids":true})");
  Check({"attaching", "POST", "/events/addTag/" + kEventUuid + "/2", "", 200,
         R"({"check_publish":true,"saved":true,"success":"Tag added."})"});
  Check({"detaching", "POST", "/events/removeTag/" + kEventUuid + "/1", "", 200,
         R"({"check_publish":true,"saved":true,"success":"Tag removed."})"});
  EXPECT_EQ(Length(CallJson("GET", "/sightings/index/" + kEventUuid)), 0u);
  const json::Value found =
      CallJson("POST", "/attributes/restSearch", R"({"eventid":")" + kEventUuid + R"("})");
  EXPECT_EQ(Length(*found.Find("response")->Find("Attribute")), 1u);
  Control("PUT", "/_control/misp/settings", R"({"lenient_ids":false})");
  const json::Value strict =
      CallJson("POST", "/attributes/restSearch", R"({"eventid":")" + kEventUuid + R"("})");
  EXPECT_EQ(Length(*strict.Find("response")->Find("Attribute")), 0u);
}

TEST_F(MispRefusalTest, AKeyIsNeededAndRefusalsAreMispShaped) {
  for (const std::string key : {"", "wrong-key", "Bearer misp-key-0123456789"}) {
    SCOPED_TRACE(key);
    const httplib::Result res = Call("POST", "/events/add", R"({"info":"x"})", key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(Text(*json::Parse(res->body), "message"),
              "Authentication failed. Please make sure you pass the API key of an API enabled "
              "user along in the Authorization header.");
  }
  EXPECT_EQ(Number(Control("GET", "/_control/misp/summary"), "events"), 1);
}

}  // namespace
}  // namespace agent::sandbox::testing
