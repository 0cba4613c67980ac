// MISP end to end: the built sandbox serves indicators and plays MISP, the built agent downloads
// the indicators into its database and keeps one MISP event per indicator in step: created,
// then updated and deleted as the platform changes them, with MISP failing in the middle and
// the failed batches resent. In the end MISP holds exactly what the stored indicators want.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "json/json.h"
#include "service/misp_values.h"
#include "support/download_pipeline.h"
#include "support/misp_mapper.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// Drives a built agent and a built sandbox as separate processes and judges them from outside.
// Config writes the pipeline, the fixture polls the agent's SQLite file to learn when a phase is
// over, and Control scripts the sandbox and reads back its MISP events. WantedOf turns each stored
// body into the event it should lead to, so the final comparison joins the database with MISP by
// indicator id. The order matters: faults are scripted before the agent starts, and each later
// step waits until the database shows the previous one done.
constexpr auto kLong = std::chrono::seconds(240);
// Sent by the sink and required by the sandbox; the first test also searches the agent's output
// and dumps for this exact text.
constexpr const char* kKey = "e2e-misp-key-8d1f07c3";

// Doubled braces come out as single ones, and {2} and {3} take ready-made Pkl text that is not
// formatted again. That is why .filter has single braces while .server, which passes through its
// own fmt::format, doubles them. The name misp_replay must agree with feedGenName, the mapper's
// inputs and the query in CaughtUp; the tag prefixes and the custom tag must agree with WantedOf.
std::string Config(int port) {
  return fmt::format(
      R"pkl(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
{2}  new {{
    name = "misp"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "misp_replay"; schedule {{ interval = 1.s }} }}
      new agent.FeedsFailedDBGenerator {{ name = "misp_resend"; feedGenName = "misp_replay"; schedule {{ interval = 1.s }} }}
    }}
    transforms {{
{3}    }}
    sinks {{
      new agent.MispSink {{
        name = "misp_events"
        inputs {{ "to_misp" }}
        threads = 2
        server {{
          address = "http://127.0.0.1:{0}"
          credentials = new agent.HeaderAuth {{ name = "Authorization"; value = "{1}" }}
          retries = 0
        }}
        feedTagPrefix = "feed"
        malwareTagPrefix = "malware"
        threatActorsTagPrefix = "actor"
        customTags {{ "tlp:amber" }}
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)pkl",
      port, kKey,
      DownloadPipelinePkl({
          .server = fmt::format(
              R"({{ address = "http://127.0.0.1:{}"; credentials = new agent.JwtAuth {{ token = "e2e-token" }} }})",
              port),
          .filter =
              R"(fields { "id"; "type"; "value"; "zone"; "updated_at"; "first_seen"; "last_seen"; "description"; "feeds"; "attributes"; "related_objects" }; pagination { limit = 250 })",
      }),
      MispMapperPkl(R"("misp_replay"; "misp_resend")"));
}

// Text that does not parse gives a default value without failing the test here, so in Bodies such
// a row still takes up an element.
json::Value ParseOrNull(const std::string& text) {
  Result<json::Value> parsed = json::Parse(text);
  return parsed ? *parsed : json::Value();
}

// A missing key and a value that is not a string both read as empty, so callers cannot tell them
// apart.
std::string Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsString() ? *v->AsString() : std::string();
}

// Returns a reference into the caller's value, which must therefore outlive the loop over it. The
// static empty list gives a missing key something lasting to refer to.
const json::List& Items(const json::Value* list) {
  static const json::List kEmpty;
  return list != nullptr && list->IsList() ? *list->AsList() : kEmpty;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A type without an entry, such as FILE, gives an empty string; WantedOf drops relations of such
// types.
std::string MISPType(const std::string& type) {
  static const std::map<std::string, std::string> kTypes = {{"IPV4", "ip-src"},
                                                            {"IPV6", "ip-src"},
                                                            {"SOCKETV4", "ip-src|port"},
                                                            {"SOCKETV6", "ip-src|port"},
                                                            {"DOMAIN", "domain"},
                                                            {"URL", "url"},
                                                            {"MD5", "md5"},
                                                            {"SHA1", "sha1"},
                                                            {"SHA256", "sha256"}};
  const auto found = kTypes.find(type);
  return found == kTypes.end() ? "" : found->second;
}

/// What one stored indicator wants MISP to hold.
struct Wanted {
  std::string info;
  std::string threat_level;
  std::string main_value;
  std::string comment;
  // A set, so two feeds sharing a name want one tag.
  std::set<std::string> tags;
  // A multiset, so two relations with the same value want two attributes.
  std::multiset<std::string> relation_values;
  std::size_t sightings = 0;
};

Wanted WantedOf(const json::Value& body) {
  Wanted w;
  const std::string type = Text(body, "type");
  w.info = Lower(type) + " " + Text(body, "value");
  const std::string zone = Text(body, "zone");
  // A missing or unknown zone falls through to "4".
  w.threat_level = zone == "MALICIOUS"    ? "1"
                   : zone == "SUSPICIOUS" ? "2"
                   : zone == "CLEAN"      ? "3"
                                          : "4";
  w.main_value = service::StoredMISPValue(MISPType(type), Text(body, "value"));
  w.comment = Text(body, "description");
  // A deleted indicator keeps its event and is only marked. With the description "seen in spam"
  // and zone MALICIOUS the comment becomes "seen in spam; FALSE POSITIVE" with one sighting; zone
  // CLEAN gives "seen in spam; WHITELISTED" and none.
  if (Text(body, "action") == "DELETE") {
    const std::string mark = zone == "CLEAN" ? "WHITELISTED" : "FALSE POSITIVE";
    w.comment = w.comment.empty() ? mark : w.comment + "; " + mark;
    w.sightings = zone == "CLEAN" ? 0 : 1;
  }
  w.tags.insert("tlp:amber");
  for (const json::Value& feed : Items(body.Find("feeds")))
    w.tags.insert("feed=" + Text(feed, "name"));
  const json::Value* attributes = body.Find("attributes");
  if (attributes != nullptr) {
    for (const json::Value& m : Items(attributes->Find("malwares"))) {
      w.tags.insert("malware=" + *m.AsString());
    }
    for (const json::Value& a : Items(attributes->Find("threat_actors"))) {
      w.tags.insert("actor=" + *a.AsString());
    }
  }
  for (const json::Value& relation : Items(body.Find("related_objects"))) {
    const std::string misp_type = MISPType(Text(relation, "type"));
    if (!misp_type.empty()) {
      w.relation_values.insert(service::StoredMISPValue(misp_type, Text(relation, "value")));
    }
  }
  return w;
}

class MispE2E : public ::testing::Test {
 protected:
  fs::path Workdir() const { return dir_.path() / "agent"; }

  // Opened on first use, since the agent creates the file. Ready checks that the file exists
  // before its first query.
  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  int Count(const std::string& sql) { return std::atoi(Db().One(sql).c_str()); }

  // The existence check must come first, because Count opens the database. Polling can begin while
  // the agent is still creating its tables, hence the wait for all three.
  bool Ready() {
    return fs::exists(Workdir() / "workdir/db/db.sqlite") &&
           Count(
               "SELECT count(*) FROM sqlite_master WHERE name IN ('feeds', 'sink_states', "
               "'sink_errors')") == 3;
  }
  /// The stored bodies, decoded.
  std::vector<json::Value> Bodies() {
    std::vector<json::Value> bodies;
    for (const std::string& row : Db().Rows("SELECT body FROM feeds")) {
      bodies.push_back(ParseOrNull(row));
    }
    return bodies;
  }
  std::size_t StoredWith(std::string_view key, std::string_view value) {
    std::size_t n = 0;
    for (const json::Value& body : Bodies()) n += Text(body, key) == value ? 1 : 0;
    return n;
  }

  /// The download has `indicators` indicators, the replay cursor has passed the newest of them.
  bool CaughtUp(int indicators) {
    // A deleted indicator keeps its row, so the same total holds in every phase. After the first
    // download this can be true before a new change has arrived, so later waits add conditions of
    // their own.
    if (!Ready() || Count("SELECT count(*) FROM feeds") != indicators) return false;
    return Db().One(
               "SELECT \"from\" = (SELECT max(updated_at) FROM feeds) FROM sink_states "
               "WHERE name = 'misp_replay'") == "1";
  }

  // An agent that exits ends the wait early. The condition is evaluated once more for the result,
  // so it must be repeatable, and an agent that exited after meeting it still counts as success.
  static bool WaitWhileRunning(Process& agent, const std::function<bool()>& done) {
    WaitFor([&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || done(); }, kLong);
    return done();
  }

  // A failed request is recorded as a non-fatal failure and the test goes on, with a default value
  // if there was no answer.
  json::Value Control(httplib::Client& client, const std::string& method, const std::string& path,
                      const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const httplib::Result res = client.send(req);
    EXPECT_TRUE(res && res->status == 200) << method << " " << path;
    return res ? ParseOrNull(res->body) : json::Value();
  }

  // Declared before db_, so it is destroyed after the database object whose file lies beneath it.
  TempDir dir_;
  std::unique_ptr<RawDb> db_;
};

TEST_F(MispE2E, MISPEndsHoldingWhatTheStoredIndicatorsWantThroughFailuresAndChanges) {
  constexpr int kIndicators = 600;
  // The token and key must match the credentials in Config. Declared before the agent, the sandbox
  // also outlives it.
  SandboxProcess sandbox(dir_.path() / "sandbox", kIndicators,
                         {"--token", "e2e-token", "--header", std::string(":") + kKey});
  httplib::Client control("127.0.0.1", sandbox.port());
  control.set_read_timeout(30, 0);
  // MISP fails for a while in the middle of the first delivery.
  Control(control, "POST", "/_control/faults",
          R"({"kind":"status","status":503,"after":700,"count":4,"path":"/attributes/add"})");

  fs::create_directories(Workdir());
  WriteFile(Workdir() / "misp.pkl", Config(sandbox.port()));
  Process agent({.args = {AgentBinary(), "-c", "misp.pkl"}, .cwd = Workdir()});

  // Created, with some batches failed and recorded.
  ASSERT_TRUE(WaitWhileRunning(agent, [&] {
    return CaughtUp(kIndicators) && Count("SELECT count(*) FROM sink_errors WHERE sent = 0") > 0;
  })) << agent.Stderr();
  // Counts one row per indicator, not per batch, and is the total the resend must reach.
  const int failed = Count("SELECT count(*) FROM sink_errors");
  EXPECT_GE(failed, 100) << "whole batches are recorded";

  // The failures past their five-minute hold-off: each is resent and converges.
  Db().Exec("UPDATE sink_errors SET error_date = error_date - 301000000");
  // The shift is 301 seconds in microseconds, one second more than the hold-off.
  ASSERT_TRUE(WaitWhileRunning(agent, [&] {
    return Count("SELECT sum(sent) FROM sink_errors") == failed;
  })) << agent.Stderr();

  // The platform changes some indicators and deletes others.
  std::vector<std::string> live;
  for (const json::Value& body : Bodies()) {
    // FILE indicators have no event, so changing them would show nothing in MISP.
    if (Text(body, "action") != "DELETE" && Text(body, "type") != "FILE") {
      live.push_back(Text(body, "id"));
    }
  }
  // Thirty to change and thirty to delete, in separate ranges; ids indexes without a check, so
  // fewer must stop the test.
  ASSERT_GE(live.size(), 60u);
  const auto ids = [&](std::size_t from, std::size_t to) {
    json::List list;
    for (std::size_t i = from; i < to; ++i) list.push_back(live[i]);
    return json::Encode(list);
  };
  // The new fields replace feeds, malwares and relations, so old tags and attributes have to leave
  // the event, not just new ones appear. "Changed.Example" also marks the changed bodies for the
  // wait below.
  Control(control, "POST", "/_control/indicators/change",
          R"({"ids":)" + ids(0, 30) +
              R"(,"fields":{"zone":"SUSPICIOUS","feeds":[{"id":"f-new","name":"Renamed"}],)"
              R"("attributes":{"malwares":[],"threat_actors":["FIN7"]},)"
              R"("related_objects":[{"id":"r-new","type":"DOMAIN","value":"Changed.Example"}]}})");
  // Read before the deletion is posted; afterwards the download might already have stored some,
  // and the expected total would be too high to reach.
  const std::size_t deletes_before = StoredWith("action", "DELETE");
  Control(control, "POST", "/_control/indicators/delete", R"({"ids":)" + ids(30, 60) + "}");
  ASSERT_TRUE(WaitWhileRunning(
      agent,
      [&] {
        // The zone count is a lower bound because other indicators may already be SUSPICIOUS,
        // while the marker value must appear in exactly the thirty changed bodies.
        return CaughtUp(kIndicators) && StoredWith("action", "DELETE") == deletes_before + 30 &&
               StoredWith("zone", "SUSPICIOUS") >= 30 &&
               Count("SELECT count(*) FROM feeds WHERE instr(body, 'Changed.Example') > 0") == 30 &&
               Count("SELECT count(*) FROM sink_errors WHERE sent = 0") == 0;
      }))
      << agent.Stderr() << "\ncaught up " << CaughtUp(kIndicators) << ", deletes "
      << StoredWith("action", "DELETE") << " of " << deletes_before + 30 << ", changed "
      << Count("SELECT count(*) FROM feeds WHERE instr(body, 'Changed.Example') > 0")
      << ", failures "
      << ::testing::PrintToString(Db().Rows("SELECT id, error FROM sink_errors WHERE sent = 0"));

  // MISP holds exactly what every stored indicator wants.
  std::map<std::string, Wanted> wanted;
  for (const json::Value& body : Bodies()) {
    if (Text(body, "type") != "FILE") wanted[Text(body, "id")] = WantedOf(body);
  }
  const json::Value events = Control(control, "GET", "/_control/misp/events");
  ASSERT_EQ(Items(events.Find("events")).size(), wanted.size()) << "one event per indicator";
  for (const json::Value& event : Items(events.Find("events"))) {
    const std::string uuid = Text(event, "uuid");
    SCOPED_TRACE(uuid);
    // Checked before the lookup, since operator[] would insert an empty entry for an unknown uuid.
    ASSERT_EQ(wanted.count(uuid), 1u);
    const Wanted& w = wanted[uuid];
    EXPECT_EQ(Text(event, "info"), w.info);
    EXPECT_EQ(Text(event, "threat_level_id"), w.threat_level);
    std::set<std::string> tags;
    for (const json::Value& tag : Items(event.Find("Tag"))) tags.insert(Text(tag, "name"));
    EXPECT_EQ(tags, w.tags);
    std::multiset<std::string> relations;
    std::size_t mains = 0;
    for (const json::Value& attribute : Items(event.Find("Attribute"))) {
      // Attributes marked deleted can still be listed; skipping them keeps replaced relations out
      // of the comparison.
      if (*attribute.Find("deleted")->AsBool()) continue;
      // The main attribute shares the event's uuid, which is the indicator's id; the others count
      // as relations.
      if (Text(attribute, "uuid") == uuid) {
        ++mains;
        EXPECT_EQ(Text(attribute, "value"), w.main_value);
        EXPECT_EQ(Text(attribute, "comment"), w.comment);
      } else {
        relations.insert(Text(attribute, "value"));
      }
    }
    // Without this, an event lacking its main attribute would skip the value and comment checks
    // unnoticed.
    EXPECT_EQ(mains, 1u);
    EXPECT_EQ(relations, w.relation_values);
    // An exact count, so a resend that added a second sighting would fail.
    EXPECT_EQ(Items(event.Find("Sighting")).size(), w.sightings);
  }

  // MISP refused nothing but what it was made to fail; the key never reached a log or a dump.
  const json::Value counts = *Control(control, "GET", "/_control/misp/exchanges").Find("counts");
  for (const auto& [operation, statuses] : *counts.AsMap()) {
    for (const auto& [status, n] : *statuses.AsMap()) {
      // The 503 is accepted only for the scripted operation, so the same status on events/add
      // would fail the test.
      if (status == "200") continue;
      const bool expected = (operation == "attributes/add" && status == "503") ||
                            (operation == "events/edit" && status == "404") ||
                            (operation == "events/add" && status == "404") ||
                            (operation == "attributes/edit" && status == "404");
      EXPECT_TRUE(expected) << operation << " answered " << status << " " << json::Encode(n);
    }
  }
  // Stopping the agent first means the searches below cover its output up to the exit.
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 0) << agent.Stderr();
  EXPECT_EQ(agent.Stdout().find(kKey), std::string::npos);
  EXPECT_EQ(agent.Stderr().find(kKey), std::string::npos);
  // Counted so that an empty directory cannot pass for a successful search.
  std::size_t dumps = 0;
  for (const auto& entry : fs::directory_iterator(Workdir() / "workdir/dump")) {
    ++dumps;
    EXPECT_EQ(ReadFile(entry.path()).find(kKey), std::string::npos) << entry.path();
  }
  EXPECT_GE(dumps, 1u) << "MISP's failures were dumped";
}

// examples/misp.pkl as it stands, but for the sandbox's port.
TEST_F(MispE2E, TheExampleKeepsEventsInTheSandboxsMISP) {
  // The token and key must be the ones written in the example.
  SandboxProcess sandbox(dir_.path() / "sandbox", 300,
                         {"--token", "quickstart-token", "--header", ":misp-demo-key"});
  httplib::Client control("127.0.0.1", sandbox.port());
  std::string example = ReadFile(fs::path(AGENT_SOURCE_DIR) / "examples/misp.pkl");
  for (std::size_t at; (at = example.find("18080")) != std::string::npos;) {
    example.replace(at, 5, std::to_string(sandbox.port()));
  }
  fs::create_directories(Workdir());
  WriteFile(Workdir() / "misp.pkl", example);
  Process agent({.args = {AgentBinary(), "-c", "misp.pkl"}, .cwd = Workdir()});

  // The first event, once the example's own tags are on it (they follow the event's creation).
  const auto tagged = [&] {
    // Polls MISP itself, not the database. Until an event exists the tags stay empty and the wait
    // goes on.
    const json::Value events = Control(control, "GET", "/_control/misp/events");
    const json::List& all = Items(events.Find("events"));
    std::set<std::string> tags;
    if (!all.empty()) {
      for (const json::Value& tag : Items(all[0].Find("Tag"))) tags.insert(Text(tag, "name"));
    }
    return tags.contains("tlp:amber") && tags.contains("source:agent");
  };
  ASSERT_TRUE(WaitWhileRunning(agent, tagged)) << agent.Stderr();
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 0) << agent.Stderr();
}

}  // namespace
}  // namespace agent::testing
