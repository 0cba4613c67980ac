// The MISP client against the sandbox's MISP emulator, which answers as MISP does: every
// operation's exchange as MISP sees it, the outcomes that are returned silently, and the
// failures that are logged, counted and dumped, hostile answers included.

#include "transport/rest/misp_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "domain/errors.h"
#include "support/capture_writer.h"
#include "support/misp_emulator.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "tools/metrics/api_metrics.h"
#include "tools/metrics/registry.h"
#include "transport/rest/errors.h"

namespace agent::rest {
namespace {

namespace fs = std::filesystem;
using agent::testing::MispEmulator;
using agent::testing::MispExchange;
using domain::MISPAttribute;
using domain::MISPEvent;
using domain::MISPTag;

// Serves as the UUID of an event and of that event's main attribute alike, so the paths of both
// kinds of request end in the same text.
constexpr const char* kEvent = "3f1e8a52-7c1d-4b6e-9a0f-2d5c8b7e6a41";
constexpr const char* kOther = "b2c4d6e8-1a3b-4c5d-8e9f-0a1b2c3d4e5f";

/// The outcome of a call without its value.
template <class T>
Status Drop(const Result<T>& result) {
  // Lets calls that return a value stand in the same std::function<Status()> tables as those that
  // return just a Status.
  if (!result) return Err(result.error());
  return {};
}

/// The value of one series of the default registry, if present.
std::optional<double> Sample(const std::string& series) {
  const std::string text = "\n" + metrics::DefaultRegistry().Render();
  // The newline before and the space after pin the match to one whole series, so a longer name or
  // further labels cannot match by accident.
  const auto at = text.find("\n" + series + " ");
  if (at == std::string::npos) return std::nullopt;
  return std::stod(text.substr(at + series.size() + 2));
}

class MISPAPITest : public ::testing::Test {
 protected:
  // Dumps go to workdir/dump below the current directory, as in the agent.
  void SetUp() override {
    previous_dir_ = fs::current_path();
    // Entered before the dump directory is created, so the relative path below lands in the
    // temporary directory.
    fs::current_path(dir_.path());
    fs::create_directories("workdir/dump");
    // Client() supplies the emulator's address and a key it accepts, so the tests start with a
    // working client.
    auto init = api_->Init(misp_.Client());
    ASSERT_TRUE(init) << init.error().message();
  }
  // Leaves the temporary directory before the destructor of dir_ runs.
  void TearDown() override { fs::current_path(previous_dir_); }

  /// A context with this test's own initiator, so metric series do not mix between tests.
  Context Ctx() const {
    return metrics::WithInitiator(log::WithLogger(Context(), log::Logger(log_, log::Level::Debug)),
                                  Initiator());
  }
  static std::string Initiator() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // The log keeps growing during a test, so tests with several calls compare the size before and
  // after each call instead of expecting a fixed number.
  std::vector<agent::testing::CaptureWriter::Line> Errors() const {
    std::vector<agent::testing::CaptureWriter::Line> errors;
    for (auto& line : log_->Lines()) {
      if (line.level == log::Level::Error) errors.push_back(line);
    }
    return errors;
  }
  // Uses a path relative to the current directory, so it works only between SetUp and TearDown.
  // The order of the files is not defined.
  static std::vector<fs::path> Dumps() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator("workdir/dump")) files.push_back(entry.path());
    return files;
  }
  /// The connections the emulator's requests came on so far.
  double Connections() {
    const json::Value stats = misp_.Stats();
    const json::Value* connections = stats.Find("connections");
    // -1 marks a missing or non-numeric statistic; no real count of connections equals it.
    return connections != nullptr && connections->IsNumber() ? *connections->AsNumber() : -1;
  }
  /// True when nothing of this test's initiator was counted as an error.
  static bool NothingCounted() {
    // Stops before the method label, so an error counted under any method of this initiator is
    // found.
    return metrics::DefaultRegistry().Render().find(
               "api_errors_total{api=\"misp_api\",initiator=\"" + Initiator() + "\"") ==
           std::string::npos;
  }

  /// An event as the service sends it, created in MISP; returns MISP's number of it.
  std::string AddEvent(const char* uuid) {
    MISPEvent event{.UUID = uuid, .Info = "indicator", .ThreatLevelID = "1"};
    // EXPECT, because gtest's ASSERT macros need a function that returns void. If the creation
    // fails the test goes on with whatever ID the event has.
    EXPECT_TRUE(api_->CreateEvent(Ctx(), event));
    return event.ID;
  }

  agent::testing::TempDir dir_;
  fs::path previous_dir_;
  MispEmulator misp_;
  std::shared_ptr<MISPAPI> api_ = NewMISPAPI();
  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

TEST_F(MISPAPITest, EveryOperationIsOneExchangeAndTakesMISPsCopy) {
  const Context ctx = Ctx();
  // Has no ID yet. The client takes the event by reference and replaces it with MISP's copy, which
  // is why ID and Distribution are filled afterwards.
  MISPEvent event{.UUID = kEvent, .Info = "socket indicator", .ThreatLevelID = "1"};
  ASSERT_TRUE(api_->CreateEvent(ctx, event));
  EXPECT_EQ(event.ID, "1") << "MISP's number of the event comes back";
  EXPECT_EQ(event.Distribution, "1") << "the whole record is MISP's copy";

  MISPTag tag{.Name = "feed=Botnets"};
  ASSERT_TRUE(api_->CreateTag(ctx, tag));
  EXPECT_EQ(tag.ID, "1");
  // A fresh tag without ID, so the "1" checked below can only come from MISP's answer.
  MISPTag again{.Name = "feed=Botnets"};
  ASSERT_TRUE(api_->CreateTag(ctx, again));
  EXPECT_EQ(again.ID, "1") << "a known name answers the existing tag";
  ASSERT_TRUE(api_->AttachTagToEvent(ctx, event.ID, tag.ID));
  ASSERT_TRUE(api_->AttachTagToEvent(ctx, event.ID, tag.ID)) << "attached already is success";

  // Again a fresh record: its empty tag list shows that the tag found afterwards came with the
  // answer.
  MISPEvent edited{.UUID = kEvent, .Info = "renamed", .ThreatLevelID = "2"};
  ASSERT_TRUE(api_->UpdateEvent(ctx, edited));
  EXPECT_EQ(edited.ID, "1");
  ASSERT_EQ(edited.Tag.size(), 1u) << "the caller's event gets the server's tags";
  EXPECT_EQ(edited.Tag[0].Name, "feed=Botnets");

  // The event is named by its UUID here and comes back as MISP's number "1". The socket is sent
  // with a colon and comes back with a bar, matching the type "ip-src|port".
  MISPAttribute main{.EventID = kEvent,
                     .ObjectRelation = kEvent,
                     .Type = "ip-src|port",
                     .Value = "10.0.0.1:80",
                     .UUID = kEvent,
                     .FirstSeen = "2024-03-05T14:07:09+03:00"};
  ASSERT_TRUE(api_->CreateAttribute(ctx, main));
  EXPECT_EQ(main.EventID, "1");
  EXPECT_EQ(main.Value, "10.0.0.1|80") << "MISP stores sockets as address|port";
  // 14:07:09 at +03:00 is 11:07:09 in UTC.
  EXPECT_EQ(main.FirstSeen, "2024-03-05T11:07:09.000000+00:00") << "and seen times in UTC";
  // A fresh record, as the service sends: MISP's copy carries its timestamp, and MISP refuses an
  // edit that is not newer than what it holds.
  MISPAttribute commented{.EventID = kEvent,
                          .ObjectRelation = kEvent,
                          .Type = "ip-src|port",
                          .Value = "10.0.0.1:80",
                          .UUID = kEvent,
                          .Comment = "seen twice"};
  ASSERT_TRUE(api_->UpdateAttribute(ctx, commented));
  EXPECT_EQ(commented.Comment, "seen twice");
  EXPECT_EQ(commented.EventID, "1");

  const auto attributes = api_->GetAttributes(ctx, event.ID);
  ASSERT_TRUE(attributes) << attributes.error().message();
  ASSERT_EQ(attributes->size(), 1u);
  EXPECT_EQ((*attributes)[0].UUID, kEvent);

  ASSERT_TRUE(api_->CreateSighting(ctx, kEvent));
  const auto sightings = api_->GetSightings(ctx, event.ID);
  ASSERT_TRUE(sightings) << sightings.error().message();
  ASSERT_EQ(sightings->size(), 1u);
  EXPECT_EQ((*sightings)[0].Type, "1") << "a false-positive sighting";

  // Detached and deleted last: the calls before need the tag and the attribute, and the stored
  // event is checked for an empty tag list at the end.
  ASSERT_TRUE(api_->DetachTagFromEvent(ctx, event.ID, tag.ID));
  ASSERT_TRUE(api_->DeleteAttribute(ctx, kEvent));

  const std::string e = kEvent;
  // The full record of the calls above, in their order. Events and tags are sent with an empty
  // "id", while attributes leave their empty texts out; the keys within a body are sorted. Event
  // and attribute paths use the UUID, whereas tagging, the search and the list of sightings use
  // MISP's number.
  const std::vector<MispExchange> expected = {
      {"POST", "/events/add", 200,
       R"({"id":"","info":"socket indicator","threat_level_id":"1","uuid":")" + e + R"("})"},
      {"POST", "/tags/add", 200, R"({"id":"","name":"feed=Botnets"})"},
      {"POST", "/tags/add", 200, R"({"id":"","name":"feed=Botnets"})"},
      {"POST", "/events/addTag/1/1", 200, ""},
      {"POST", "/events/addTag/1/1", 200, ""},
      {"PUT", "/events/edit/" + e, 200,
       R"({"id":"","info":"renamed","threat_level_id":"2","uuid":")" + e + R"("})"},
      {"POST", "/attributes/add/" + e, 200,
       R"({"event_id":")" + e +
           R"(","first_seen":"2024-03-05T14:07:09+03:00","object_relation":")" + e +
           R"(","type":"ip-src|port","uuid":")" + e + R"(","value":"10.0.0.1:80"})"},
      {"PUT", "/attributes/edit/" + e, 200,
       R"({"comment":"seen twice","event_id":")" + e + R"(","object_relation":")" + e +
           R"(","type":"ip-src|port","uuid":")" + e + R"(","value":"10.0.0.1:80"})"},
      {"POST", "/attributes/restSearch", 200, R"({"eventid":"1"})"},
      {"POST", "/sightings/add/" + e, 200, R"({"type":"1"})"},
      {"GET", "/sightings/index/1", 200, ""},
      {"POST", "/events/removeTag/1/1", 200, ""},
      // MISP takes only POST and DELETE here.
      {"DELETE", "/attributes/delete/" + e, 200, ""},
  };
  const auto exchanges = misp_.Exchanges();
  // Has to stop the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(exchanges.size(), expected.size()) << ::testing::PrintToString(exchanges);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(exchanges[i].method + " " + exchanges[i].path,
              expected[i].method + " " + expected[i].path);
    EXPECT_EQ(exchanges[i].status, expected[i].status) << exchanges[i];
    EXPECT_EQ(exchanges[i].body, expected[i].body) << exchanges[i];
  }

  // Asks the emulator for what it holds, which shows that the edit and the detaching took effect
  // and were not just answered.
  const json::Value stored = misp_.Event(kEvent);
  EXPECT_EQ(MispEmulator::Text(stored, "info"), "renamed");
  EXPECT_EQ(json::Encode(*stored.Find("Tag")), "[]") << "the tag was detached";
  EXPECT_TRUE(Errors().empty());
  // A missing series reads as 0 and fails the comparison, so this checks both that the request was
  // timed and that the time is above zero.
  EXPECT_GT(Sample("api_requests_duration{api=\"misp_api\",initiator=\"" + Initiator() +
                   "\",method=\"create_misp_event\"}")
                .value_or(0),
            0);
}

// MISP's known refusals are outcomes the service acts on: returned as their own errors, and
// neither logged, counted nor dumped. The caller's record stays as it was sent.
TEST_F(MISPAPITest, KnownRefusalsAreReturnedSilently) {
  const std::string event_id = AddEvent(kEvent);
  // Sent without a UUID, so the later twin can collide on type and value alone.
  MISPAttribute plain{.EventID = kEvent, .Type = "ip-src", .Value = "10.0.0.1"};
  ASSERT_TRUE(api_->CreateAttribute(Ctx(), plain));
  // Drops the exchanges of the preparation; the count below must equal the number of cases.
  misp_.Forget();

  struct Case {
    const char* name;
    std::function<Status()> call;
    const Error& outcome;
  };
  MISPEvent unknown{.UUID = kOther, .Info = "x", .ThreatLevelID = "1"};
  MISPEvent known{.UUID = kEvent, .Info = "x", .ThreatLevelID = "1"};
  // The event exists but no attribute has this UUID, so the refusal is about the attribute and not
  // about the event.
  MISPAttribute missing{.EventID = kEvent, .Type = "ip-src", .Value = "10.0.0.2", .UUID = kOther};
  // Same event, type and value as plain and no UUID, which makes MISP report a similar attribute.
  MISPAttribute twin{.EventID = kEvent, .Type = "ip-src", .Value = "10.0.0.1"};
  const Case cases[] = {
      {"edit of an unknown event", [&] { return api_->UpdateEvent(Ctx(), unknown); },
       ErrMISPEventNotFound()},
      {"add of a known event", [&] { return api_->CreateEvent(Ctx(), known); },
       ErrMISPEventAlreadyExists()},
      {"edit of an unknown attribute", [&] { return api_->UpdateAttribute(Ctx(), missing); },
       ErrMISPAttributeNotFound()},
      {"delete of an unknown attribute", [&] { return api_->DeleteAttribute(Ctx(), kOther); },
       ErrMISPAttributeNotFound()},
      {"sightings of an unknown event", [&] { return Drop(api_->GetSightings(Ctx(), "999")); },
       ErrMISPSightingsNotFound()},
      {"a similar attribute", [&] { return api_->CreateAttribute(Ctx(), twin); },
       ErrMISPAttributeAlreadyExists()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status result = c.call();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(c.outcome)) << result.error().message();
  }
  EXPECT_EQ(unknown.ID, "") << "left as sent";
  EXPECT_EQ(twin.UUID, "") << "left as sent";
  // One exchange per case: the refusals are MISP's answers, not checks that the client makes
  // before sending.
  EXPECT_EQ(misp_.Exchanges().size(), std::size(cases));
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(NothingCounted());
  EXPECT_TRUE(Dumps().empty());
  EXPECT_EQ(event_id, "1");
}

// The same statuses with another meaning, or any other failure, are MISP's errors: logged with
// the api and method, counted and dumped, with the key left out of everything an operator sees.
TEST_F(MISPAPITest, OtherFailuresAreLoggedCountedAndDumpedWithoutTheKey) {
  AddEvent(kEvent);
  MISPAttribute main{.EventID = kEvent,
                     .ObjectRelation = kEvent,
                     .Type = "ip-src",
                     .Value = "10.0.0.1",
                     .UUID = kEvent};
  ASSERT_TRUE(api_->CreateAttribute(Ctx(), main));
  // Each of the three rules is tied to a path and has count 1, so it answers one request and is
  // used up. That lets the two attribute cases below share a path: the first takes the prepared
  // 400, the second reaches MISP itself and gets its 403.
  misp_.Fault(R"({"kind":"status","status":500,"count":1,"path":"/events/edit"})");
  misp_.Fault(
      R"({"kind":"reply","status":502,"count":1,"path":"/tags/add","body":"<html>bad gateway</html>","content_type":"text/html"})");
  misp_.Fault(
      R"({"kind":"reply","status":400,"count":1,"path":"/attributes/add","body":"{\"errors\":{\"value\":[\"A similar attribute already exists for this event.\"]}}"})");

  struct Case {
    std::string method;
    std::function<Status()> call;
    int status;
    std::string error;
  };
  MISPEvent event{.UUID = kEvent, .Info = "x", .ThreatLevelID = "1"};
  MISPTag tag{.Name = "feed=A"};
  // main now holds MISP's copy, whose EventID is a number. The next line puts the UUID back, so
  // the check after the loop would notice if the failed call had overwritten the record.
  MISPAttribute readded = main;
  readded.EventID = kEvent;
  MISPAttribute similar{.EventID = kEvent, .Type = "ip-src", .Value = "10.0.0.9"};
  // The error texts follow MISP's answer: name, url and message where the body has them, otherwise
  // the status line. The 400 case has an "errors" object but none of those, so it falls back as
  // well.
  const Case cases[] = {
      {"update_misp_event", [&] { return api_->UpdateEvent(Ctx(), event); }, 500,
       "An Internal Error Has Occurred.: /events/edit/" + std::string(kEvent) +
           ": An Internal Error Has Occurred."},
      // A body that is not JSON reads as the status line.
      {"create_misp_tag", [&] { return api_->CreateTag(Ctx(), tag); }, 502, "502 Bad Gateway"},
      // The duplicate text with another status is no duplicate.
      {"create_misp_attribute", [&] { return api_->CreateAttribute(Ctx(), similar); }, 400,
       "400 Bad Request"},
      // Re-adding an attribute MISP holds: its UUID is taken, which is no duplicate either.
      {"create_misp_attribute", [&] { return api_->CreateAttribute(Ctx(), readded); }, 403,
       "Could not add Attribute: /attributes/add: Could not add Attribute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::size_t errors_before = Errors().size();
    const Status result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    // Points into the error that result holds, so result has to stay alive while it is used.
    const auto* record = result.error().As<domain::MISPError>();
    ASSERT_NE(record, nullptr) << "MISP's error record";
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), errors_before + 1);
    // An error answer is logged with an empty message and the method in a field, unlike a
    // transport or decoding failure, whose message is not empty.
    EXPECT_EQ(errors.back().message, "");
    EXPECT_EQ(errors.back().Text("api"), "misp_api");
    EXPECT_EQ(errors.back().Text("method"), c.method);
    EXPECT_EQ(errors.back().Text("error"), c.error);
    // Exactly 1: the two create_misp_attribute cases differ in code and error text and so count in
    // separate series.
    EXPECT_EQ(Sample("api_errors_total{api=\"misp_api\",initiator=\"" + Initiator() +
                     "\",method=\"" + c.method + "\",code=\"" + std::to_string(c.status) +
                     "\",error=\"" + c.error + "\"}"),
              1);
  }
  EXPECT_EQ(readded.EventID, kEvent) << "left as sent";

  // Three is enough although four calls failed: dumps of one method within the same millisecond
  // share a name, which can happen to the two attribute cases.
  ASSERT_TRUE(agent::testing::WaitFor([&] { return Dumps().size() >= 3; }));
  for (const auto& file : Dumps()) {
    EXPECT_TRUE(file.filename().string().starts_with("misp_api.")) << file;
    // A file can be listed before it is fully written; the two closing newlines show that the dump
    // is complete.
    ASSERT_TRUE(
        agent::testing::WaitFor([&] { return agent::testing::ReadFile(file).ends_with("\n\n"); }));
    const std::string text = agent::testing::ReadFile(file);
    EXPECT_TRUE(text.starts_with("REQUEST:\n\n")) << text;
    EXPECT_EQ(text.find(MispEmulator::kKey), std::string::npos) << "no key on disk: " << text;
  }

  // A refused key: MISP's 403, and still no key in the error, the log or the dump.
  auto wrong = NewMISPAPI();
  // Init succeeds with a wrong key, because it does not ask the server; the refusal comes with the
  // first operation.
  ASSERT_TRUE(wrong->Init(misp_.Client("misp-key-wrong-0000")));
  MISPTag refused{.Name = "x"};
  const Status denied = wrong->CreateTag(Ctx(), refused);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().message().starts_with("Authentication failed."))
      << denied.error().message();
  for (const auto& line : log_->Lines()) {
    for (const auto& [key, value] : line.fields) {
      // Searches for the beginning of the key, so a shortened copy of it would be found too.
      EXPECT_EQ(line.Text(key).find("misp-key"), std::string::npos) << key;
    }
  }
  std::string refusal;
  // The dumps of the cases above are still there, so the files are read until one holds this
  // refusal. refusal then keeps that file's text for the checks below.
  ASSERT_TRUE(agent::testing::WaitFor([&] {
    for (const auto& file : Dumps()) {
      refusal = agent::testing::ReadFile(file);
      if (refusal.find("Authentication failed") != std::string::npos) return true;
    }
    return false;
  }));
  // The header stays in the dump with its value blanked, so one can see that it was sent without
  // learning the key.
  EXPECT_NE(refusal.find("\nAuthorization: \r\n"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find("misp-key"), std::string::npos) << refusal;
}

// A success status is not success unless the answer holds what the operation asked for: an
// empty record would detach every tag or list no attribute, and the resend would duplicate.
TEST_F(MISPAPITest, SuccessAnswersWithoutTheirRecordFail) {
  const std::string event_id = AddEvent(kEvent);
  MISPTag tag{.Name = "feed=A"};
  ASSERT_TRUE(api_->CreateTag(Ctx(), tag));
  ASSERT_TRUE(api_->AttachTagToEvent(Ctx(), event_id, tag.ID));
  misp_.Forget();

  struct Case {
    // Empty means that no fault is set and the emulator gives its own answer.
    std::string rule;
    std::function<Status()> call;
    std::string error;
  };
  MISPTag unwrapped{.Name = "feed=B"};
  MISPEvent html{.UUID = kOther, .Info = "x", .ThreatLevelID = "1"};
  MISPEvent nothing{.UUID = kEvent, .Info = "x", .ThreatLevelID = "1"};
  MISPAttribute moved{.EventID = kEvent, .Type = "ip-src", .Value = "10.0.0.1", .UUID = kEvent};
  // Shared by the table below; Drop discards the lists, since only the outcome counts here.
  const auto attributes = [&] { return Drop(api_->GetAttributes(Ctx(), event_id)); };
  const auto sightings = [&] { return Drop(api_->GetSightings(Ctx(), event_id)); };
  // Success statuses whose body lacks what was asked for: a missing wrapper key, "saved" being
  // false, a list that is an object, or a field of the wrong kind. A refusal without any text
  // gives an error with an empty message, so callers must test the result and not the message.
  const Case cases[] = {
      {R"({"kind":"unwrap","path":"/tags/add"})", [&] { return api_->CreateTag(Ctx(), unwrapped); },
       "misp answer without \"Tag\""},
      {R"({"kind":"reply","path":"/events/removeTag","body":"{\"saved\":false,\"errors\":\"Tag could not be removed.\"}"})",
       [&] { return api_->DetachTagFromEvent(Ctx(), event_id, tag.ID); },
       "Tag could not be removed."},
      // Even with no "errors" text at all.
      {R"({"kind":"reply","path":"/events/removeTag","body":"{\"saved\":false}"})",
       [&] { return api_->DetachTagFromEvent(Ctx(), event_id, tag.ID); }, ""},
      // MISP answers tagging with 200 whatever happened: an event number it does not know.
      {"", [&] { return api_->AttachTagToEvent(Ctx(), "999", tag.ID); }, "Invalid event."},
      {R"({"kind":"reply","path":"/attributes/restSearch","body":"{\"name\":\"x\"}"})", attributes,
       "misp answer without \"response\""},
      {R"({"kind":"reply","path":"/sightings/index","body":"{\"Sighting\":[]}"})", sightings,
       "decode misp sightings: not a list"},
      {R"({"kind":"reply","path":"/events/edit","body":"{\"Event\":{\"id\":[1]}}"})",
       [&] { return api_->UpdateEvent(Ctx(), nothing); },
       "decode misp event: \"id\" is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    // The rules have no count and would stay in force; two cases in a row use the same path with
    // different bodies.
    misp_.ClearFaults();
    if (!c.rule.empty()) misp_.Fault(c.rule);
    const std::size_t errors_before = Errors().size();
    const Status result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), errors_before + 1) << "logged with the method as message";
    // The exchange itself succeeded, so this is logged like a local failure, with a text in the
    // message.
    EXPECT_FALSE(errors.back().message.empty());
  }
  EXPECT_EQ(unwrapped.ID, "") << "left as sent";
  EXPECT_EQ(nothing.ID, "") << "left as sent";
  EXPECT_TRUE(NothingCounted()) << "a success status is no failed request";
  EXPECT_TRUE(Dumps().empty());

  // An answer without a JSON body at all, or a redirect, is no answer of MISP's API: it fails as
  // an unexpected answer, logged, counted and dumped for whoever has to find what answered.
  const Case unusable[] = {
      {R"({"kind":"html","path":"/events/add"})", [&] { return api_->CreateEvent(Ctx(), html); },
       "200 OK: the answer is not JSON (text/html)"},
      {R"({"kind":"no_content","path":"/events/edit"})",
       [&] { return api_->UpdateEvent(Ctx(), nothing); },
       "204 No Content: the answer is not JSON (no media type)"},
      {R"({"kind":"redirect","path":"/attributes/edit"})",
       [&] { return api_->UpdateAttribute(Ctx(), moved); },
       "302 Found: redirects are not followed"},
  };
  for (const auto& c : unusable) {
    SCOPED_TRACE(c.rule);
    misp_.ClearFaults();
    misp_.Fault(c.rule);
    const std::size_t errors_before = Errors().size();
    const Status result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(Errors().size(), errors_before + 1);
  }
  // It was still true before this loop, so the three unusable answers are what has been counted.
  EXPECT_FALSE(NothingCounted());
  // No dump existed before the loop, and the three cases use different methods, so their file
  // names cannot coincide.
  EXPECT_TRUE(agent::testing::WaitFor([&] { return Dumps().size() == 3; }));

  // An empty search result is an empty list, in either of MISP's forms.
  misp_.ClearFaults();
  misp_.Fault(
      R"({"kind":"reply","count":1,"path":"/attributes/restSearch","body":"{\"response\":[]}"})");
  // Takes the prepared answer, a bare empty list under "response". The rule has count 1, so the
  // second call gets the emulator's own answer, and the event has no attributes.
  const auto none = api_->GetAttributes(Ctx(), event_id);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  const auto listed = api_->GetAttributes(Ctx(), event_id);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->empty());
}

// Identifiers go into request paths with the operator's key: only UUIDs and MISP's numbers may.
TEST_F(MISPAPITest, IdentifiersThatAreNotUUIDsOrNumbersAreRefusedBeforeAnythingIsSent) {
  // The last value has the length of a UUID, 36 characters, with a slash in place of the final
  // digit, so checking the length alone would let it through.
  for (const std::string bad : {"", "..", "1/2", "../users/delete/1", "1 2", "1?x=2",
                                "3f1e8a52-7c1d-4b6e-9a0f-2d5c8b7e6a4/"}) {
    SCOPED_TRACE(bad);
    MISPEvent event{.UUID = bad, .Info = "x", .ThreatLevelID = "1"};
    // Both identifiers are bad, so the calls are refused whichever of the two goes into the path.
    MISPAttribute attribute{.EventID = bad, .Type = "ip-src", .Value = "1.2.3.4", .UUID = bad};
    // Tagging is tried with the bad value in either position. All ten calls have run by the time
    // the vector is built, and their results are checked afterwards.
    const std::vector<Status> results = {
        api_->UpdateEvent(Ctx(), event),         api_->AttachTagToEvent(Ctx(), bad, "1"),
        api_->AttachTagToEvent(Ctx(), "1", bad), api_->DetachTagFromEvent(Ctx(), bad, "1"),
        api_->CreateAttribute(Ctx(), attribute), api_->UpdateAttribute(Ctx(), attribute),
        api_->DeleteAttribute(Ctx(), bad),       api_->CreateSighting(Ctx(), bad),
        Drop(api_->GetAttributes(Ctx(), bad)),   Drop(api_->GetSightings(Ctx(), bad)),
    };
    for (const Status& result : results) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), "invalid misp identifier '" + bad + "'");
    }
  }
  // Checked once after the loop, so it covers all the bad values together.
  EXPECT_TRUE(misp_.Exchanges().empty());
}

TEST_F(MISPAPITest, WithoutASuccessfulInitEveryOperationIsNotInitializedAndSendsNothing) {
  // A client of its own, since api_ is already initialised by SetUp.
  auto api = NewMISPAPI();
  ClientOptions server = misp_.Client();
  server.address = "";
  const Status init = api->Init(server);
  ASSERT_FALSE(init);
  EXPECT_TRUE(init.error().Is(ErrInvalidAddress()));
  // The address is valid again here, so the failure now comes from the empty key. Neither failed
  // Init may leave a client that can send.
  server = misp_.Client("");
  EXPECT_TRUE(api->Init(server).error().Is(ErrInvalidHeaderAuth()));

  MISPEvent event{.UUID = kEvent, .Info = "x", .ThreatLevelID = "1"};
  MISPTag tag{.Name = "t"};
  for (const Status& result :
       {api->CreateEvent(Ctx(), event), api->UpdateEvent(Ctx(), event), api->CreateTag(Ctx(), tag),
        api->AttachTagToEvent(Ctx(), "1", "1"), api->CreateSighting(Ctx(), kEvent),
        api->DeleteAttribute(Ctx(), kEvent)}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrNotInitialized()));
  }
  EXPECT_TRUE(misp_.Exchanges().empty());
  // One line for each of the six operations. Init takes no context, so its two failures do not
  // reach this log.
  EXPECT_EQ(Errors().size(), 6u);
}

TEST_F(MISPAPITest, AnAnswerPastTheTimeOutFailsWithoutCountOrDump) {
  ClientOptions server = misp_.Client();
  // The answer is held back for 1500 ms, well past this limit.
  server.timeout = std::chrono::milliseconds(200);
  ASSERT_TRUE(api_->Init(server));
  misp_.Fault(R"({"kind":"latency","latency_ms":1500,"count":1,"path":"/tags/add"})");
  MISPTag tag{.Name = "slow"};
  const Status result = api_->CreateTag(Ctx(), tag);
  ASSERT_FALSE(result);
  const auto errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  // No status was received, so the failure is logged under the method name, and there is no answer
  // to count or dump.
  EXPECT_EQ(errors[0].message, "create_misp_tag");
  EXPECT_TRUE(NothingCounted());
  EXPECT_TRUE(Dumps().empty());
}

// One connection per client thread, reused for every exchange, never one per request.
TEST_F(MISPAPITest, ExchangesReuseTheirConnections) {
  const std::string event_id = AddEvent(kEvent);
  for (int i = 0; i < 20; ++i) {
    MISPTag tag{.Name = "tag " + std::to_string(i)};
    ASSERT_TRUE(api_->CreateTag(Ctx(), tag));
    ASSERT_TRUE(api_->AttachTagToEvent(Ctx(), event_id, tag.ID));
  }
  // One event, twenty tags and twenty attachments make 41 exchanges in a row, all on a single
  // connection.
  EXPECT_EQ(Connections(), 1);

  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run. It also keeps the tag names
    // of the threads distinct.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        MISPTag tag{.Name = "thread " + std::to_string(t) + " tag " + std::to_string(i)};
        EXPECT_TRUE(api_->CreateTag(Ctx(), tag));
      }
    });
  }
  // Destroying the jthreads joins them, so the requests are finished before the connections are
  // counted.
  threads.clear();
  // The one from the first part plus four new threads gives 5. It is an upper bound, since a
  // thread may get by without a new connection.
  EXPECT_LE(Connections(), 5) << "at most one more per thread";
}

}  // namespace
}  // namespace agent::rest
