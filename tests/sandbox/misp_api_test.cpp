#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "misp_fixture.h"

namespace agent::sandbox::testing {
namespace {

class MispApiTest : public MispTest {};

// The exchanges a client makes for one new indicator, answered as MISP answers them: each
// success wrapped in its model's key, identifiers as text, the event's tags under "Tag".
TEST_F(MispApiTest, CreatingAnIndicatorEventAnswersEachStepInMispShape) {
  const json::Value created = CallJson(
      "POST", "/events/add",
      R"({"id":"","uuid":")" + kEventUuid + R"(","info":"ipv4 indicator","threat_level_id":"2"})");
  const json::Value& event = *created.Find("Event");
  const std::string event_id = Text(event, "id");
  EXPECT_EQ(event_id, "1");
  EXPECT_EQ(Text(event, "uuid"), kEventUuid);
  EXPECT_EQ(Text(event, "threat_level_id"), "2");
  EXPECT_EQ(Text(event, "attribute_count"), "0");
  EXPECT_EQ(event.Find("Tag"), nullptr) << "MISP lists tags only when there are some";
  EXPECT_EQ(Length(*event.Find("Attribute")), 0u);

  const std::string feed = AddTag("feed=Alpha");
  EXPECT_EQ(AddTag("feed=Alpha"), feed) << "a known name answers the existing tag";
  const std::string actor = AddTag("actor=APT28");
  EXPECT_NE(actor, feed);

  for (const std::string& tag : {feed, actor}) {
    const json::Value attached = CallJson("POST", "/events/addTag/" + event_id + "/" + tag);
    EXPECT_EQ(json::Encode(attached),
              R"({"check_publish":true,"saved":true,"success":"Tag added."})");
  }

  const json::Value main = CallJson(
      "POST", "/attributes/add/" + kEventUuid,
      R"({"event_id":")" + kEventUuid + R"(","object_relation":")" + kEventUuid +
          R"(","type":"ip-src","value":"198.51.100.7","uuid":")" + kEventUuid +
          R"(","first_seen":"2024-05-01T13:00:00+03:00","last_seen":"2024-05-02T10:00:00Z"})");
  const json::Value& attribute = *main.Find("Attribute");
  EXPECT_EQ(Text(attribute, "uuid"), kEventUuid);
  EXPECT_EQ(Text(attribute, "event_id"), event_id);
  EXPECT_EQ(Text(attribute, "category"), "Network activity");
  EXPECT_EQ(Text(attribute, "first_seen"), "2024-05-01T10:00:00.000000+00:00");
  EXPECT_EQ(Text(attribute, "last_seen"), "2024-05-02T10:00:00.000000+00:00");
  EXPECT_EQ(*attribute.Find("to_ids"), json::Value(true));
  ASSERT_NE(main.Find("AttributeTag"), nullptr);

  const json::Value edited = CallJson(
      "PUT", "/events/edit/" + kEventUuid,
      R"({"id":"","uuid":")" + kEventUuid + R"(","info":"renamed","threat_level_id":"1"})");
  const json::Value& after = *edited.Find("Event");
  EXPECT_EQ(Text(after, "info"), "renamed");
  EXPECT_EQ(Text(after, "attribute_count"), "1");
  std::vector<std::string> names;
  for (const json::Value& tag : Items(*after.Find("Tag"))) names.push_back(Text(tag, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"feed=Alpha", "actor=APT28"}));
  EXPECT_EQ(CallJson("GET", "/events/view/" + event_id), edited);
}

TEST_F(MispApiTest, AttributesAreSearchedEditedDeletedAndSighted) {
  const std::string event_id = AddEvent(kEventUuid);
  const auto add = [&](const std::string& uuid, const std::string& value) {
    return Member(
        CallJson("POST", "/attributes/add/" + event_id,
                 R"({"type":"domain","value":")" + value + R"(","uuid":")" + uuid + R"("})"),
        "Attribute", "id");
  };
  add(kEventUuid, "main.example");
  const std::string relation_id = add(kOtherUuid, "relation.example");

  const json::Value edited =
      CallJson("PUT", "/attributes/edit/" + kEventUuid,
               R"({"value":"renamed.example","comment":"c; FALSE POSITIVE"})");
  EXPECT_EQ(Member(edited, "Attribute", "value"), "renamed.example");
  EXPECT_EQ(Member(edited, "Attribute", "comment"), "c; FALSE POSITIVE");

  const json::Value deleted = CallJson("DELETE", "/attributes/delete/" + kOtherUuid);
  EXPECT_EQ(json::Encode(deleted), R"({"message":"Attribute deleted."})");

  // restSearch lists the live attributes of the event MISP's "eventid" names by number.
  const json::Value found =
      CallJson("POST", "/attributes/restSearch", R"({"eventid":")" + event_id + R"("})");
  const json::Value& list = *found.Find("response")->Find("Attribute");
  ASSERT_EQ(Length(list), 1u);
  EXPECT_EQ(Text(Items(list)[0], "value"), "renamed.example");
  EXPECT_EQ(Member(Items(list)[0], "Event", "uuid"), kEventUuid);

  EXPECT_EQ(Length(CallJson("GET", "/sightings/index/" + event_id)), 0u);
  const json::Value sighting = CallJson("POST", "/sightings/add/" + kEventUuid, R"({"type":"1"})");
  EXPECT_EQ(Text(sighting, "type"), "1");
  EXPECT_EQ(Text(sighting, "attribute_uuid"), kEventUuid);
  EXPECT_EQ(Text(sighting, "event_id"), event_id);
  const json::Value sightings = CallJson("GET", "/sightings/index/" + event_id);
  ASSERT_EQ(Length(sightings), 1u);
  EXPECT_EQ(Text(Items(sightings)[0], "id"), Text(sighting, "id"));

  const json::Value stored = StoredEvent(kEventUuid);
  EXPECT_EQ(Length(*stored.Find("Attribute")), 2u) << "the deleted one is kept, marked";
  EXPECT_EQ(Length(*stored.Find("Sighting")), 1u);
  EXPECT_EQ(Text(stored, "attribute_count"), "1");
  (void)relation_id;
}

// MISP rewrites values before it stores them; a client that compares what it sent with what
// it reads back has to expect these forms.
TEST_F(MispApiTest, ValuesAreStoredInMispsNormalForm) {
  const std::string event_id = AddEvent(kEventUuid);
  struct Case {
    const char* type;
    const char* sent;
    const char* stored;
  };
  const Case cases[] = {
      {"ip-src|port", "10.0.0.1:80", "10.0.0.1|80"},
      {"ip-dst|port", "[2001:DB8:0::1]:443", "2001:db8::1|443"},
      {"ip-src", "2001:0db8:0000::0001", "2001:db8::1"},
      {"md5", " D41D8CD98F00B204E9800998ECF8427E ", "d41d8cd98f00b204e9800998ecf8427e"},
      {"domain", "Evil.Example", "evil.example"},
      {"url", "http://Example.com/A", "http://Example.com/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const json::Value added =
        CallJson("POST", "/attributes/add/" + event_id,
                 std::string(R"({"type":")") + c.type + R"(","value":")" + c.sent + R"("})");
    EXPECT_EQ(Member(added, "Attribute", "value"), c.stored);
  }
}

// Several clients at once, as a sink with four threads sends: every exchange lands once.
TEST_F(MispApiTest, ConcurrentClientsEachGetTheirOwnEvents) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      httplib::Client client("127.0.0.1", sandbox_->port());
      const httplib::Headers headers{{"Authorization", kKey}, {"Accept", "application/json"}};
      for (int i = 0; i < kEach; ++i) {
        const std::string info = "t" + std::to_string(t) + "-" + std::to_string(i);
        const auto event =
            client.Post("/events/add", headers,
                        R"({"info":")" + info + R"(","threat_level_id":"3"})", "application/json");
        ASSERT_TRUE(event && event->status == 200);
        const std::string uuid = Member(*json::Parse(event->body), "Event", "uuid");
        const auto tag =
            client.Post("/tags/add", headers, R"({"name":"shared"})", "application/json");
        ASSERT_TRUE(tag && tag->status == 200);
        const auto attribute =
            client.Post("/attributes/add/" + uuid, headers,
                        R"({"type":"text","value":")" + info + R"("})", "application/json");
        ASSERT_TRUE(attribute && attribute->status == 200);
      }
    });
  }
  threads.clear();
  const json::Value summary = Control("GET", "/_control/misp/summary");
  EXPECT_EQ(Number(summary, "events"), kThreads * kEach);
  EXPECT_EQ(Number(summary, "attributes"), kThreads * kEach);
  EXPECT_EQ(Number(summary, "tags"), 1);
}

// libcurl sends a POST without a body with neither Content-Length nor Transfer-Encoding; that
// is an empty body, answered at once.
TEST_F(MispApiTest, ABodilessPostWithoutContentLengthIsAnsweredAtOnce) {
  const std::string event_id = AddEvent(kEventUuid);
  const std::string tag = AddTag("feed=A");
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  timeval deadline{.tv_sec = 2, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(sandbox_->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "POST /events/addTag/" + event_id + "/" + tag +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + kKey +
                              "\r\nAccept: application/json\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // The answer may come in several segments: read until its body is complete or nothing more
  // comes within the deadline.
  std::string answer;
  char chunk[4096];
  for (;;) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(got));
    const auto head_end = answer.find("\r\n\r\n");
    const auto length_at = answer.find("Content-Length: ");
    if (head_end == std::string::npos || length_at == std::string::npos) continue;
    const std::size_t length = std::stoul(answer.substr(length_at + 16));
    if (answer.size() >= head_end + 4 + length) break;
  }
  close(fd);
  ASSERT_FALSE(answer.empty()) << "no answer within the deadline";
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find(R"("success":"Tag added.")"), std::string::npos) << answer;
}

}  // namespace
}  // namespace agent::sandbox::testing
