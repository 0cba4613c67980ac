// agentctl preview against what the agent really delivered. The built agent downloads indicators
// from the built sandbox and delivers them through one configuration to a CSV file, a Kafka topic,
// a NAD list, a CyberTrace supplier and MISP; the preview of the same stored indicators through
// the same configuration must then show, sink by sink, exactly what each of them received. Also:
// the database is left byte for byte as it was, and the mistakes an operator makes get clear
// answers.

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "ctl_fixture.h"
#include "json/json.h"
#include "support/download_pipeline.h"
#include "support/misp_mapper.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// Checks that a preview predicts real deliveries. A World, built once for both CtlPreview tests,
// runs the sandbox and the agent until every target has caught up, then stops the agent but keeps
// the sandbox alive to answer what it received. Each test runs agentctl preview in the agent's
// directory, parses its JSON lines and compares them with those answers or with the database.
// Batches do not matter for most sinks, so these compare as multisets of text; the MISP requests
// are compared in order. CtlPreviewAlone has no agent and checks the error messages.
constexpr int kIndicators = 80;
// The longest the World waits for all deliveries; it goes on as soon as they are done.
constexpr auto kLong = std::chrono::seconds(180);

/// Every target of the configuration: a generator, the transforms an operator would write for
/// the product, and its sink. `kafka` is left out when the sandbox has no broker (ThreadSanitizer
/// builds).
std::string Config(int port, const std::string& kafka_bootstrap) {
  // An empty bootstrap address leaves the whole pipeline out. This text is formatted here, so its
  // doubled braces are already single when it is inserted below, where inserted text is not parsed
  // again.
  const std::string kafka = kafka_bootstrap.empty() ? ""
                                                    : fmt::format(R"(  new {{
    name = "kafka"
    inputs {{ new agent.FeedsDBGenerator {{ name = "kafka_gen"; schedule {{ interval = 1.s }} }} }}
    transforms {{
      new agent.Mapper {{
        name = "kafka_shape"; inputs {{ "kafka_gen" }}
        jsonpath {{ ["id"] = "$.id"; ["value"] = "$.value"; ["zone"] = "$.zone" }}
        flattens {{ "feeds" }}
      }}
    }}
    sinks {{
      new agent.KafkaSink {{
        name = "kafka_topic"; inputs {{ "kafka_shape" }}
        kafka {{ common {{ brokers {{ "{}" }}; topics {{ "indicators" }} }}; lingerMs = 0.ms }}
      }}
    }}
  }}
)",
                                                                  kafka_bootstrap);
  // The raw string needs its own delimiter because the Pkl text contains `)"`, as in
  // "lower(type)", which would end a plain one. {0} is the port, {1} the download pipeline, {2}
  // the Kafka pipeline or nothing, and {3} the MISP mapper.
  return fmt::format(
      R"pkl(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

local sandbox = new agent.ServerCfg {{
  address = "http://127.0.0.1:{0}"
  credentials = new agent.JwtAuth {{ token = "preview-token" }}
  retries = 0
}}
pipelines {{
{1}  new {{
    name = "csv"
    inputs {{ new agent.FeedsDBGenerator {{ name = "csv_gen"; schedule {{ interval = 1.s }} }} }}
    transforms {{
      new agent.Filter {{ name = "not_clean"; inputs {{ "csv_gen" }}; filters {{ #"zone != "CLEAN""# }} }}
      new agent.Mapper {{
        name = "csv_shape"; inputs {{ "not_clean" }}
        jsonpath {{ ["id"] = "$.id"; ["value"] = "$.value"; ["feed"] = "$.feeds[0].name" }}
        rules {{ ["kind"] = "lower(type)"; ["port"] = #"split(value, ":")[1]"# }}
      }}
    }}
    sinks {{
      new agent.CSVSink {{
        name = "csv_files"; inputs {{ "csv_shape" }}
        columns {{ "id"; "value"; "kind"; "port"; "feed" }}
        separator = ";"
        file {{ name = "preview"; mode = "append" }}
      }}
    }}
  }}
{2}  new {{
    name = "nad"
    inputs {{ new agent.FeedsDBGenerator {{ name = "nad_gen"; schedule {{ interval = 1.s }} }} }}
    transforms {{
      new agent.Filter {{ name = "names_only"; inputs {{ "nad_gen" }}; filters {{ #"type in ["DOMAIN", "URL"]"# }} }}
    }}
    sinks {{
      new agent.NADSink {{
        name = "nad_list"; inputs {{ "names_only" }}; server = sandbox
        externalKey = "preview-names"; type = "dn"; color = "orange"
      }}
    }}
  }}
  new {{
    name = "cybertrace"
    inputs {{ new agent.FeedsDBGenerator {{ name = "ct_gen"; schedule {{ interval = 1.s }} }} }}
    transforms {{
      new agent.Mapper {{
        name = "ct_shape"; inputs {{ "ct_gen" }}
        jsonpath {{ ["id"] = "$.id"; ["value"] = "$.value"; ["action"] = "$.action"; ["zone"] = "$.zone" }}
        rules {{ ["kind"] = "lower(type)" }}
        flattens {{ "feeds" }}
      }}
    }}
    sinks {{
      new agent.CyberTraceSink {{
        name = "ct_supplier"; inputs {{ "ct_shape" }}; server = sandbox
        supplier = "Preview"; columns {{ "zone"; "kind"; "feeds.*" }}
      }}
    }}
  }}
  new {{
    name = "misp"
    inputs {{ new agent.FeedsDBGenerator {{ name = "misp_gen"; schedule {{ interval = 1.s }} }} }}
    transforms {{
{3}    }}
    sinks {{
      new agent.MispSink {{
        name = "misp_events"; inputs {{ "to_misp" }}; server = sandbox
        feedTagPrefix = "feed"; malwareTagPrefix = "malware"; threatActorsTagPrefix = "actor"
        customTags {{ "tlp:amber" }}
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)pkl",
      port,
      DownloadPipelinePkl({
          .server = "= sandbox",
          .filter =
              R"(fields { "id"; "type"; "value"; "zone"; "updated_at"; "first_seen"; "last_seen"; "description"; "feeds"; "attributes"; "related_objects" })",
      }),
      kafka, MispMapperPkl(R"("misp_gen")"));
}

// Unlike a lookup that must succeed, an absent key gives null here without failing the test,
// because some members are present only for some indicators. The reference is valid only while
// `object` lives.
const json::Value& Member(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const json::Value* member = object.Find(key);
  return member != nullptr ? *member : kNull;
}

std::string Text(const json::Value& object, std::string_view key) {
  const json::Value& member = Member(object, key);
  // A missing key and a value that is not a string both give "", so callers can compare at once
  // without a check.
  return member.IsString() ? *member.AsString() : std::string();
}

const json::List& Items(const json::Value& list) {
  // Static, so that the empty list can be returned by reference.
  static const json::List kEmpty;
  return list.IsList() ? *list.AsList() : kEmpty;
}

/// The lines of a `--json` preview: one object per indicator, then the summary.
struct Preview {
  // In the order agentctl printed them, which the test of named ids relies on; dropped indicators
  // are included.
  std::vector<json::Value> indicators;
  json::Value summary;
};

Preview ParsePreview(const CtlRun& run) {
  Preview preview;
  std::size_t start = 0;
  // Takes the output apart line by line, counting only lines that end in a newline. A line that is
  // not JSON fails the test but does not hide the lines after it.
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    auto line = json::Parse(run.out.substr(start, end - start));
    EXPECT_TRUE(line) << run.out.substr(start, end - start);
    if (!line) continue;
    // The summary line is told from an indicator by its "summary" key, not by its position.
    if (line->Find("summary") != nullptr) {
      preview.summary = Member(*line, "summary");
    } else {
      preview.indicators.push_back(*line);
    }
  }
  return preview;
}

/// What the preview says the sink sends, over the indicators it sends.
std::vector<json::Value> Sent(const Preview& preview) {
  std::vector<json::Value> sent;
  for (const auto& indicator : preview.indicators) {
    // Indicators that a filter dropped have another outcome and no place in a comparison with what
    // a sink received.
    if (Text(indicator, "outcome") == "sent") sent.push_back(Member(indicator, "sent"));
  }
  return sent;
}

/// A JSON text in the one form that compares: parsed and encoded again, keys sorted.
std::string Canonical(const std::string& text) {
  auto parsed = json::Parse(text);
  // The marker in front of text that does not parse keeps it from matching any encoded JSON, so a
  // broken body counts as a difference.
  return parsed ? json::Encode(*parsed) : "<not JSON> " + text;
}

/// The agent has delivered every stored indicator to every target, and stopped.
class CtlPreview : public ::testing::Test {
 protected:
  // Shared by the tests of the suite, as a full download and delivery is too slow to repeat. The
  // tests must therefore leave the database and the sandbox's logs as they found them.
  static void SetUpTestSuite() { world_ = new World(); }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

  // The constructor does all the work and the agent is local to it, so no agent runs during the
  // tests. `dir` is declared first and so removed last, after the sandbox that works in it.
  struct World {
    World() {
      fs::create_directories(Agent());
      sandbox =
          std::make_unique<SandboxProcess>(dir.path() / "sandbox", kIndicators,
                                           std::vector<std::string>{"--token", "preview-token"});
      // Needed before the configuration is written, since the broker's address comes from the
      // sandbox.
      control = std::make_unique<httplib::Client>("127.0.0.1", sandbox->port());
      // Under ThreadSanitizer the sandbox runs no broker and says so; Kafka is then left out.
      if (const auto broker = control->Get("/_control/kafka"); broker && broker->status == 200) {
        const auto parsed = json::Parse(broker->body);
        if (parsed) kafka = Text(*parsed, "bootstrap");
      }
      WriteFile(Agent() / "agent.pkl", Config(sandbox->port(), kafka));
      Process agent(Process::Options{.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = Agent()});
      // The wait also ends when the agent exits, so its result alone does not prove a delivery.
      delivered = WaitFor(
          [&] { return agent.Wait(std::chrono::milliseconds(0)).has_value() || Delivered(); },
          kLong);
      // Asks the database once more to tell a finished delivery from an early exit.
      delivered = delivered && Delivered();
      // Stopped so that nothing else writes to the database; the test that compares its bytes
      // before and after depends on this.
      agent.Signal(SIGTERM);
      const auto stopped = agent.Wait(std::chrono::seconds(30));
      EXPECT_EQ(stopped, 0) << agent.Stderr();
      // A constructor cannot use the fatal macros, so the failure is only noted here and the
      // outcome kept in `delivered`, which the tests assert first.
      EXPECT_TRUE(delivered) << agent.Stderr();
    }

    fs::path Agent() const { return dir.path() / "agent"; }
    fs::path Db() const { return Agent() / "workdir/db/db.sqlite"; }
    std::vector<std::string> Targets() const {
      // Targets go by the name of their generator, not of their pipeline or sink. Delivered takes
      // the length as the number of cursors to expect: 4, or 5 with Kafka.
      std::vector<std::string> targets{"csv_gen", "nad_gen", "ct_gen", "misp_gen"};
      if (!kafka.empty()) targets.push_back("kafka_gen");
      return targets;
    }

    json::Value ControlJson(const std::string& path) const {
      auto res = control->Get(path);
      EXPECT_TRUE(res && res->status == 200) << path;
      // Without an answer the caller gets null, which the lookups above treat as empty.
      if (!res) return {};
      auto parsed = json::Parse(res->body);
      return parsed ? *parsed : json::Value();
    }

    /// Every indicator stored, and every target's cursor at the newest with no failure.
    bool Delivered() const {
      if (!fs::exists(Db())) return false;
      RawDb db(Db());
      // The operands run in order, so `feeds` is queried only once all three tables are there.
      if (db.One("SELECT count(*) FROM sqlite_master WHERE name IN ('feeds','sink_states',"
                 "'sink_errors')") != "3" ||
          db.One("SELECT count(*) FROM feeds") != std::to_string(kIndicators)) {
        return false;
      }
      // A cursor also moves past batches a target refused, so cursors at the newest update prove a
      // delivery only together with an empty sink_errors.
      return db.One(
                 "SELECT count(*) FROM sink_states WHERE \"from\" = (SELECT max(updated_at) "
                 "FROM feeds)") == std::to_string(Targets().size()) &&
             db.One("SELECT count(*) FROM sink_errors") == "0";
    }

    TempDir dir;
    std::unique_ptr<SandboxProcess> sandbox;
    std::unique_ptr<httplib::Client> control;
    // Empty when the sandbox runs no broker; the configuration, the list of targets and the
    // comparison all go by this one value.
    std::string kafka;
    bool delivered = false;
  };

  static World& W() { return *world_; }

  /// `agentctl preview` of `target` over everything stored, requests and JSON.
  static Preview PreviewAll(const std::string& target) {
    // Reads from the very start, as every cursor is already at the end. The limit of 1000 is far
    // above the 80 stored, so nothing is cut off.
    const CtlRun run =
        Agentctl(W().Agent(), {"preview", "-c", "agent.pkl", "--target", target, "--from", "start",
                               "--limit", "1000", "--requests", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    Preview preview = ParsePreview(run);
    // Dropped indicators get a line too, so the count is 80 for each target, whatever its filter.
    EXPECT_EQ(preview.indicators.size(), static_cast<std::size_t>(kIndicators)) << run.out;
    return preview;
  }

  /// The exchanges of a product's control answer, oldest first.
  static std::vector<json::Value> Exchanges(const json::Value& log) {
    // Returns a copy, because the answer passed in is usually a temporary that is gone after the
    // call.
    return Items(Member(log, "exchanges"));
  }

  static World* world_;
};

CtlPreview::World* CtlPreview::world_ = nullptr;

/// The multiset of the entries a CyberTrace or NAD request body lists, as canonical JSON.
std::multiset<std::string> Entries(const std::vector<json::Value>& exchanges,
                                   const std::function<bool(const json::Value&)>& which) {
  // One request may carry many entries, while the preview shows one indicator at a time.
  // Collecting single entries makes the batches irrelevant: bodies of 3 and 2 entries give 5.
  std::multiset<std::string> entries;
  for (const auto& exchange : exchanges) {
    if (!which(exchange)) continue;
    auto body = json::Parse(Text(exchange, "body"));
    EXPECT_TRUE(body && body->IsList()) << Text(exchange, "body");
    if (!body) continue;
    for (const auto& entry : Items(*body)) entries.insert(json::Encode(entry));
  }
  return entries;
}

TEST_F(CtlPreview, ShowsWhatEachSinkReceivedWhenTheAgentDeliveredTheSameIndicators) {
  ASSERT_TRUE(W().delivered);
  // Taken before the first preview and compared after the last, so a write by any of them shows.
  const std::string bytes = ReadFile(W().Db());

  // Each case brings both sides into the same text form, so one loop can compare them. Multisets
  // ignore the order but still catch an entry sent twice or missing.
  struct Case {
    std::string target;
    std::string sink;
    /// What the sink received, and what the preview says it sends, in forms that compare.
    std::function<std::multiset<std::string>()> received;
    std::function<std::multiset<std::string>(const Preview&)> previewed;
  };
  const std::vector<Case> cases = {
      {"csv_gen", "the rows of the CSV file",
       [] {
         std::multiset<std::string> rows;
         for (const auto& entry : fs::directory_iterator(W().Agent() / "workdir/artifacts")) {
           const std::string text = ReadFile(entry.path());
           // In a file without a newline, find gives npos and the addition wraps to 0; the loop
           // then finds no line end and adds no rows.
           std::size_t start = text.find('\n') + 1;  // after the header
           for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
                start = end + 1) {
             // The newline is kept, since the row in the preview includes it. For "a;b" and its
             // newline at 0, `end` is 3 and 4 characters are taken.
             rows.insert(text.substr(start, end + 1 - start));
           }
         }
         return rows;
       },
       [](const Preview& p) {
         std::multiset<std::string> rows;
         for (const auto& sent : Sent(p)) rows.insert(Text(sent, "row"));
         return rows;
       }},
      {"kafka_gen", "the key and value of each message on the topic",
       [] {
         std::multiset<std::string> messages;
         // The limit lies far above what 80 indicators give, so one page holds the whole topic.
         const json::Value page =
             W().ControlJson("/_control/kafka/topics/indicators/messages?offset=0&limit=100000");
         for (const auto& m : Items(Member(page, "messages"))) {
           messages.insert(Text(m, "key") + " " + Text(m, "value"));
         }
         return messages;
       },
       [](const Preview& p) {
         std::multiset<std::string> messages;
         for (const auto& sent : Sent(p)) {
           // One indicator may become several messages, so they are gathered from a list.
           for (const auto& m : Items(Member(sent, "messages"))) {
             EXPECT_EQ(Text(m, "topic"), "indicators");
             messages.insert(Text(m, "key") + " " + Text(m, "value"));
           }
         }
         return messages;
       }},
      {"nad_gen", "the values NAD was asked to add and to remove",
       [] {
         const auto log = Exchanges(W().ControlJson("/_control/nad/exchanges?after=0"));
         std::multiset<std::string> changes;
         for (const auto& added :
              Entries(log, [](const json::Value& e) { return Text(e, "operation") == "bulk"; })) {
           // The prefix keeps a value that was added apart from the same value removed; without it
           // a swap of the two would go unnoticed.
           changes.insert("add " + added);
         }
         for (const auto& removed :
              Entries(log, [](const json::Value& e) { return Text(e, "operation") == "delete"; })) {
           changes.insert("remove " + removed);
         }
         return changes;
       },
       [](const Preview& p) {
         std::multiset<std::string> changes;
         for (const auto& sent : Sent(p)) {
           EXPECT_EQ(Text(sent, "list"), "preview-names");
           const std::string value = json::Encode(Member(sent, "value"));
           // NAD gets additions as objects and removals as bare values, so the preview's value is
           // wrapped for an addition only: "x" becomes {"value":"x"} there and stays "x" for a
           // removal.
           changes.insert(Text(sent, "change") == "add"
                              ? "add " + json::Encode(json::Map{{"value", Member(sent, "value")}})
                              : "remove " + value);
         }
         return changes;
       }},
      {"ct_gen", "the entries CyberTrace was asked to put and to delete",
       [] {
         const auto log = Exchanges(W().ControlJson("/_control/cybertrace/exchanges?after=0"));
         std::multiset<std::string> entries;
         // The method becomes part of the text, so that an entry put and the same entry deleted
         // stay different. The path check leaves out requests that do not concern this supplier's
         // indicators.
         for (const std::string method : {"PUT", "DELETE"}) {
           for (const auto& entry : Entries(log, [&](const json::Value& e) {
                  return Text(e, "method") == method &&
                         Text(e, "path") == "/api/1.1/suppliers/preview/indicators";
                })) {
             entries.insert(method + " " + entry);
           }
         }
         return entries;
       },
       [](const Preview& p) {
         std::multiset<std::string> entries;
         for (const auto& sent : Sent(p)) {
           // The supplier appears in lower case here and in the request path, although the
           // configuration spells it "Preview".
           EXPECT_EQ(Text(sent, "supplier"), "preview");
           entries.insert((Text(sent, "operation") == "put" ? "PUT " : "DELETE ") +
                          json::Encode(Member(sent, "entry")));
         }
         return entries;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + ": " + c.sink);
    if (c.target == "kafka_gen" && W().kafka.empty()) continue;  // no broker in this build
    const Preview preview = PreviewAll(c.target);
    const auto previewed = c.previewed(preview);
    // Nothing previewed and nothing received would be equal, so a case must have something to
    // compare.
    EXPECT_FALSE(previewed.empty());
    EXPECT_EQ(previewed, c.received());
  }

  // MISP: every CREATE request that does not depend on MISP's answers went out as previewed, in
  // that order; those that do went out with MISP's numbers where the preview has stand-ins.
  {
    SCOPED_TRACE("misp_gen: the CREATE requests");
    const Preview preview = PreviewAll("misp_gen");
    const auto log = Exchanges(W().ControlJson("/_control/misp/exchanges"));
    // Counts the indicators really compared; the check at the end keeps the loop from passing by
    // skipping them all.
    std::size_t creates = 0;
    for (const auto& indicator : preview.indicators) {
      if (Text(indicator, "action") != "CREATE" || Text(indicator, "outcome") != "sent") continue;
      const auto& requests = Items(Member(Member(indicator, "sent"), "requests"));
      if (requests.empty()) continue;  // a type MISP has no attribute type for
      ++creates;
      // The indicator's exchanges begin with its event's creation, whose body names it.
      const std::string event = json::Encode(Member(requests.front(), "body"));
      // Bodies are compared in canonical form, so the order of keys in what was sent does not
      // matter.
      auto at = std::find_if(log.begin(), log.end(), [&](const json::Value& e) {
        return Text(e, "path") == "/events/add" && Canonical(Text(e, "body")) == event;
      });
      ASSERT_NE(at, log.end()) << "no event created as previewed: " << event;
      // Requests and log entries advance together from the event's creation on, so each
      // indicator's exchanges must follow one another in the log without gaps.
      for (const auto& request : requests) {
        ASSERT_NE(at, log.end()) << json::Encode(request);
        const std::string method = Text(request, "method");
        const std::string path = Text(request, "path");
        // A copy, because the UUID may be blanked below and the preview itself is const.
        json::Value body = Member(request, "body");
        const bool depends = *Member(request, "depends_on_answers").AsBool();
        // A relation's attribute gets a new random UUID at every delivery.
        const bool random_uuid = Text(body, "uuid") == "{new random uuid}";
        // Blanked on both sides, so the rest of the body is still compared while the random part
        // is not.
        if (random_uuid) body.AsMap()->Set("uuid", "");
        // A body that is empty or not JSON becomes null, to be compared like any other value.
        auto sent = json::Parse(Text(*at, "body")).value_or(json::Value());
        if (random_uuid && sent.IsMap()) sent.AsMap()->Set("uuid", "");
        EXPECT_EQ(Text(*at, "method"), method);
        if (depends) {
          // Only the part before the first placeholder is known in advance: of "/x/{n}/y" just
          // "/x/" is compared. A path without one is compared in full, as substr then takes all of
          // it. The body is not compared here.
          const std::string prefix = path.substr(0, path.find('{'));
          EXPECT_TRUE(Text(*at, "path").starts_with(prefix)) << Text(*at, "path") << " " << path;
        } else {
          EXPECT_EQ(Text(*at, "path"), path);
          EXPECT_EQ(json::Encode(sent), json::Encode(body)) << path;
        }
        ++at;
      }
    }
    EXPECT_GT(creates, 0u);
  }

  EXPECT_EQ(ReadFile(W().Db()), bytes) << "a preview writes nothing into the database";
}

TEST_F(CtlPreview, ReadsAfterTheCursorOrExactlyTheIndicatorsNamed) {
  ASSERT_TRUE(W().delivered);
  // A connection of the test's own, used only to read the expected ids and counts.
  RawDb db(W().Db());
  // Every target has received everything: after its cursor there is nothing to preview.
  {
    // With neither --from nor --id the preview starts at the target's cursor, and with no --limit
    // it reads 10.
    const CtlRun run = Agentctl(W().Agent(), {"preview", "-c", "agent.pkl", "--target", "csv_gen"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Reading the first 10 of the 0 indicator(s) after the target's cursor"),
              std::string::npos)
        << run.out;
  }
  // Named indicators come in the generator's order, whatever the order they were named in.
  const auto ids = db.Rows("SELECT id FROM feeds ORDER BY updated_at, id LIMIT 3 OFFSET 10");
  ASSERT_EQ(ids.size(), 3u);
  {
    // Named as third, first, second, so output that merely echoed the command line would fail.
    const CtlRun run =
        Agentctl(W().Agent(), {"preview", "-c", "agent.pkl", "--target", "nad_gen", "--json",
                               "--id", ids[2], "--id", ids[0], "--id", ids[1]});
    ASSERT_EQ(run.status, 0) << run.err;
    const Preview preview = ParsePreview(run);
    std::vector<std::string> shown;
    for (const auto& indicator : preview.indicators) shown.push_back(Text(indicator, "id"));
    EXPECT_EQ(shown, ids);
    EXPECT_EQ(*Member(Member(preview.summary, "all"), "read").AsNumber(), 3);
  }
  // An id that is not stored is named, and nothing is shown before.
  {
    const std::string unknown = "00000000-0000-4000-8000-000000000000";
    const CtlRun run = Agentctl(W().Agent(), {"preview", "-c", "agent.pkl", "--target", "nad_gen",
                                              "--id", ids[0], "--id", unknown});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no stored indicator " + unknown), std::string::npos) << run.err;
    // Even the id that does exist is not shown, so the names are checked before any output.
    EXPECT_EQ(run.out, "");
  }
  // The summary counts what the filter let through and what it dropped.
  {
    const CtlRun run = Agentctl(W().Agent(), {"preview", "-c", "agent.pkl", "--target", "csv_gen",
                                              "--from", "start", "--limit", "1000", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Preview preview = ParsePreview(run);
    const json::Value& all = Member(preview.summary, "all");
    // Counted in the database, as the number of CLEAN indicators depends on what the sandbox
    // served; the filter lets through the others.
    const int clean = std::atoi(db.One("SELECT count(*) FROM feeds WHERE zone = 'CLEAN'").c_str());
    EXPECT_EQ(*Member(all, "read").AsNumber(), kIndicators);
    EXPECT_EQ(*Member(all, "dropped").AsNumber(), clean);
    // A failed rule does not drop an indicator: those without a port still count as passed, so
    // only the filter makes the difference.
    EXPECT_EQ(*Member(all, "passed").AsNumber(), kIndicators - clean);
    // The port rule fails for every value without a ":", and says so with its rule.
    bool port_failed = false;
    for (const auto& failure : Items(Member(preview.summary, "failed_to_map"))) {
      // Other keys may fail as well; this check concerns only the port rule.
      if (Text(failure, "key") != "port") continue;
      port_failed = true;
      EXPECT_EQ(Text(failure, "node"), "csv_shape");
      // "host:443" has a second part, "443", while a value without a colon has no part [1], which
      // is the failure expected here.
      EXPECT_EQ(Text(failure, "rule"), R"(rule split(value, ":")[1])");
      EXPECT_FALSE(Text(failure, "error").empty());
    }
    EXPECT_TRUE(port_failed) << json::Encode(preview.summary);
  }
}

/// agentctl preview on its own: the mistakes an operator makes.
class CtlPreviewAlone : public ::testing::Test {
 protected:
  // Runs in the test's own directory, so the configuration names and the default workdir are
  // relative to it.
  CtlRun Preview(const std::vector<std::string>& more) {
    std::vector<std::string> args{"preview"};
    args.insert(args.end(), more.begin(), more.end());
    return Agentctl(dir_.path(), args);
  }

  TempDir dir_;
};

TEST_F(CtlPreviewAlone, NamesWhatIsWrongWithTheTargetTheConfigurationOrTheDatabase) {
  // Two generators feed one sink, and each is a target of its own. They are declared as csv_gen,
  // archive but expected as "archive, csv_gen", so the message lists them sorted.
  dir_.Write("agent.pkl", R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"
pipelines {
  new {
    name = "csv"
    inputs { new agent.FeedsDBGenerator { name = "csv_gen" }; new agent.FeedsDBGenerator { name = "archive" } }
    sinks { new agent.CSVSink { name = "files"; inputs { "csv_gen"; "archive" }; columns { "id" } } }
  }
}
)");
  // A number where the name should be text, so that reading the configuration itself fails.
  dir_.Write("broken.pkl", R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"
pipelines { new { name = 42 } }
)");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // No database exists in any case, yet only the last one reports it: the configuration is read
  // first, then the target looked up, then the database opened. broken.pkl comes twice to check
  // both the prefix of the message and the offending value.
  const std::vector<Case> cases = {
      {{"-c", "agent.pkl", "--target", "nad_gen"},
       "no target 'nad_gen' in the configuration; its targets are: archive, csv_gen"},
      {{"-c", "broken.pkl", "--target", "csv_gen"}, "read config: "},
      {{"-c", "broken.pkl", "--target", "csv_gen"}, "42"},
      {{"-c", "agent.pkl", "--target", "csv_gen"}, "no agent database at 'workdir/db/db.sqlite'"},
  };
  for (const auto& c : cases) {
    const CtlRun run = Preview(c.args);
    EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.args) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos)
        << ::testing::PrintToString(c.args) << run.err;
  }
  // Checked after all cases, so the one that got as far as looking for the database is covered
  // too.
  EXPECT_FALSE(fs::exists(dir_.path() / "workdir")) << "nothing is created";
}

}  // namespace
}  // namespace agent::testing
