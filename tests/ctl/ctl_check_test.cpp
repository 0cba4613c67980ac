// `agentctl check` against the sandbox up, down and with wrong credentials, against the
// sandbox's Kafka broker and a real ClickHouse server: one line per node and server, one
// harmless request per server, nothing written and no credential shown.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "ctl_fixture.h"
#include "support/clickhouse_server.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// Distinctive texts, so that ExpectNoSecret can search a whole output for them without hitting
// ordinary words. StartSandbox hands the same three values to the sandbox, which makes them the
// right credentials.
constexpr const char* kToken = "check-token-7Hq2";
constexpr const char* kMispKey = "misp-key-Zr81xk";
constexpr const char* kNadPassword = "nad-pw-P0o9";

/// The credentials of every server, right or all wrong.
struct Secrets {
  // The defaults are the credentials the sandbox accepts. `token` serves both the platform and
  // CyberTrace; the other two belong to one product each.
  std::string token = kToken;
  std::string misp_key = kMispKey;
  std::string nad_password = kNadPassword;
};

/// The platform (feeds and domains, the same server twice for feeds) and nothing else.
std::string PlatformConfig(const std::string& address, const Secrets& s = {}) {
  // fmt reads a doubled brace as one literal brace, so the braces of the Pkl text are written
  // twice and only {0} and {1} are filled in. The three generators share the one `platform`
  // object, and two pipelines use the same node names, "feeds" and "store", so output lines can be
  // told apart only by pipeline and node together.
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"
import "modulepath:/pipeline.pkl" as runtime

local platform = new agent.ServerCfg {{
  address = "{0}"
  credentials = new agent.JwtAuth {{ token = "{1}" }}
  timeout = 5.s
}}
pipelines {{
  new {{
    name = "download"
    inputs {{ new agent.FeedsAPIGenerator {{ name = "feeds"; server = platform }} }}
    sinks {{ new agent.FeedsDBSink {{ name = "store"; inputs {{ "feeds" }} }} }}
  }}
  new {{
    name = "again"
    inputs {{ new agent.FeedsAPIGenerator {{ name = "feeds"; server = platform }} }}
    sinks {{ new agent.FeedsDBSink {{ name = "store"; inputs {{ "feeds" }} }} }}
  }}
  new {{
    name = "domains"
    inputs {{ new agent.DomainsAPIGenerator {{ name = "domains"; server = platform }} }}
    sinks {{ new runtime.ConsoleSink {{ name = "print"; inputs {{ "domains" }} }} }}
  }}
}}
)",
                     address, s.token);
}

/// The delivery products, each behind its own credentials.
std::string ProductsConfig(const std::string& address, const Secrets& s = {}) {
  // The address, {0}, is used by all three servers. {1}, {2} and {3} follow the argument order:
  // MISP key, NAD password, token. Swapping the arguments would give each product another one's
  // credentials.
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
  new {{
    name = "misp"
    inputs {{ new agent.FeedsDBGenerator {{ name = "misp_gen" }} }}
    sinks {{
      new agent.MispSink {{
        name = "misp"; inputs {{ "misp_gen" }}
        server {{ address = "{0}"; credentials = new agent.HeaderAuth {{ name = "Authorization"; value = "{1}" }} }}
      }}
    }}
  }}
  new {{
    name = "nad"
    inputs {{ new agent.FeedsDBGenerator {{ name = "nad_gen" }} }}
    sinks {{
      new agent.NADSink {{
        name = "nad"; inputs {{ "nad_gen" }}; externalKey = "agent"
        server {{ address = "{0}"; credentials = new agent.BasicAuth {{ username = "nad"; password = "{2}" }} }}
      }}
    }}
  }}
  new {{
    name = "cybertrace"
    inputs {{ new agent.FeedsDBGenerator {{ name = "ct_gen" }} }}
    sinks {{
      new agent.CyberTraceSink {{
        name = "ct"; inputs {{ "ct_gen" }}; supplier = "agent-feed"; cleanList = true
        server {{ address = "{0}"; credentials = new agent.JwtAuth {{ token = "{3}" }} }}
      }}
    }}
  }}
}}
)",
                     address, s.misp_key, s.nad_password, s.token);
}

// GoogleTest builds a new fixture object for each test, so every test gets its own dir_ with its
// own check.pkl, sandbox folder and databases. The tests keep the sandbox in a local variable,
// which is destroyed before the fixture and therefore before dir_.
class CheckTest : public ::testing::Test {
 protected:
  std::unique_ptr<SandboxProcess> StartSandbox() {
    // These arguments have to agree with ProductsConfig, including the user name "nad". The
    // std::string around the first literal is needed because two character pointers cannot be
    // added.
    return std::make_unique<SandboxProcess>(
        dir_.path() / "sandbox", 10,
        std::vector<std::string>{"--token", kToken, "--header", std::string(":") + kMispKey,
                                 "--basic", std::string("nad:") + kNadPassword});
  }

  // Replaces check.pkl on every call, so a test can check several configurations in turn. The file
  // is passed by its bare name, which relies on Agentctl being given the folder it lies in; that
  // bare name also appears in the expected config line.
  CtlRun Check(const std::string& config, std::vector<std::string> extra = {}) {
    WriteFile(dir_.path() / "check.pkl", config);
    std::vector<std::string> args{"check", "-c", "check.pkl"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Agentctl(dir_.path(), args);
  }

  /// The lines of `run` that start with `kind`.
  static std::vector<std::string> Lines(const CtlRun& run, const std::string& kind) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // `end` is the next newline and `start` moves to the character after it. Text behind the last
    // newline is not looked at, so an unterminated line does not count.
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = run.out.substr(start, end - start);
      // The added space makes `kind` match a whole first word. Runs of spaces, which align the
      // columns, shrink to one: "config    FAIL  check.pkl" becomes "config FAIL check.pkl", so
      // expectations do not depend on column widths.
      if (line.starts_with(kind + " "))
        lines.push_back(std::regex_replace(line, std::regex(" +"), " "));
    }
    return lines;
  }

  // Searches standard output and error output as one text for all three secrets, whether or not
  // the configuration in question used them. A secret must not be empty here: an empty string is
  // found at position 0 and would fail the check.
  static void ExpectNoSecret(const CtlRun& run, const Secrets& secrets) {
    for (const auto& secret : {secrets.token, secrets.misp_key, secrets.nad_password}) {
      EXPECT_EQ((run.out + run.err).find(secret), std::string::npos) << secret << " shown";
    }
  }

  // Asks the sandbox what it has received or stored. The request counts that the tests compare
  // list no /_control path, so these questions do not disturb the result. Without a response the
  // test is marked as failed and a default Value is returned.
  json::Value Control(int port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get(path);
    if (!res) {
      ADD_FAILURE() << path;
      return json::Value();
    }
    return *json::Parse(res->body);
  }

  TempDir dir_;
};

TEST_F(CheckTest, EveryNodeAndEveryServerGetsALineAndEachServerOneRequest) {
  auto sandbox = StartSandbox();
  const std::string address = fmt::format("http://127.0.0.1:{}", sandbox->port());
  const CtlRun run = Check(PlatformConfig(address));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run, "config"), (std::vector<std::string>{"config ok check.pkl"}));
  // Three pipelines with one input and one sink each give three lines of either kind, although
  // "feeds" and "store" occur twice. Merging happens for the remote lines only.
  EXPECT_EQ(Lines(run, "sink").size(), 3u) << run.out;
  EXPECT_EQ(Lines(run, "input").size(), 3u) << run.out;
  // The two feeds generators use the same API at the same address, so they share one line that
  // lists both as pipeline/node. The domains API has the same address but is a different API,
  // hence a second line and a second request.
  EXPECT_EQ(Lines(run, "remote"),
            (std::vector<std::string>{
                fmt::format("remote ok feeds API {} (download/feeds, again/feeds)", address),
                fmt::format("remote ok domains API {} (domains/domains)", address),
            }));
  const json::Value stats = Control(sandbox->port(), "/_control/stats");
  EXPECT_EQ(json::Encode(*stats.Find("requests")),
            R"({"/api/v1/collections/domains-categories/plain":1,"/api/v2/feeds/tree":1})")
      << "one request per server; the generators themselves ran nothing";
  EXPECT_FALSE(fs::exists(dir_.path() / "workdir")) << "the check writes no agent database";
}

TEST_F(CheckTest, TheDeliveryProductsAreReachedWithoutChangingAnythingThere) {
  auto sandbox = StartSandbox();
  const std::string address = fmt::format("http://127.0.0.1:{}", sandbox->port());
  // Taken before the check because the CyberTrace sink is configured with cleanList = true; a
  // supplier added or removed by the check would show up in the comparison at the end.
  const std::string suppliers_before =
      json::Encode(Control(sandbox->port(), "/_control/cybertrace/suppliers"));
  const CtlRun run = Check(ProductsConfig(address));
  EXPECT_EQ(Lines(run, "remote"),
            (std::vector<std::string>{
                fmt::format("remote ok MISP {} (misp/misp)", address),
                fmt::format("remote ok NAD {} (nad/nad)", address),
                fmt::format("remote ok CyberTrace {} (cybertrace/ct)", address),
            }))
      << run.out << run.err;
  const auto sinks = Lines(run, "sink");
  ASSERT_EQ(sinks.size(), 3u) << run.out;
  for (const auto& line : sinks) EXPECT_TRUE(line.starts_with("sink ok ")) << line;
  EXPECT_TRUE(Lines(run, "node").empty()) << "no Init made a request: " << run.out;
  const json::Value stats = Control(sandbox->port(), "/_control/stats");
  EXPECT_EQ(json::Encode(*stats.Find("requests")),
            R"({"/api/1.1/suppliers":1,"/api/v2/replists":1,"/servers/getVersion":1})");
  const json::Value recent = Control(sandbox->port(), "/_control/requests");
  ASSERT_TRUE(recent.AsList());
  // The list covers requests to all three products, so those with other paths are skipped. The
  // loop alone would pass if no NAD request were there; the counts compared above already prove
  // that there was exactly one.
  for (const auto& request : *recent.AsList()) {
    if (*request.Find("path")->AsString() != "/api/v2/replists") continue;
    const json::Value* search = request.Find("query")->Find("search");
    ASSERT_TRUE(search);
    // "agent" is the externalKey that ProductsConfig gives to the NAD sink.
    EXPECT_EQ(*search->AsString(), "agent") << "the NAD list is searched by its external key";
  }
  EXPECT_EQ(json::Encode(Control(sandbox->port(), "/_control/cybertrace/suppliers")),
            suppliers_before)
      << "cleanList deletes nothing during a check";
  EXPECT_EQ(json::Encode(*Control(sandbox->port(), "/_control/nad/lists").Find("lists")), "[]");
  ExpectNoSecret(run, {});
}

TEST_F(CheckTest, WrongCredentialsAreNamedPerServerAndNeverShown) {
  auto sandbox = StartSandbox();
  const std::string address = fmt::format("http://127.0.0.1:{}", sandbox->port());
  // All three differ from what the sandbox was started with, so each remote line has to fail in
  // both configurations.
  const Secrets wrong{"wrong-token-X1", "wrong-misp-Y2", "wrong-nad-Z3"};
  for (const auto& config : {PlatformConfig(address, wrong), ProductsConfig(address, wrong)}) {
    const CtlRun run = Check(config);
    EXPECT_EQ(run.status, 1);
    const auto remotes = Lines(run, "remote");
    // Without this, an output that has no remote lines would pass, since the loop below would have
    // nothing to check.
    ASSERT_FALSE(remotes.empty()) << run.out;
    for (const auto& line : remotes) {
      EXPECT_TRUE(line.starts_with("remote FAIL ")) << line;
      EXPECT_TRUE(line.find("the server refused the credentials") != std::string::npos) << line;
    }
    // The wrong secrets are the ones to look for, because they are what this configuration
    // contains.
    ExpectNoSecret(run, wrong);
    EXPECT_NE(run.out.find("problem(s) found"), std::string::npos);
  }
}

TEST_F(CheckTest, AnUnreachableServerAndABadNodeAreEachNamed) {
  // No sandbox is started in this test, so nothing is expected to listen on this port.
  const int port = FreePort();
  std::string config = PlatformConfig(fmt::format("http://127.0.0.1:{}", port));
  // Adds a CSV sink without columns to the "download" pipeline. The pattern runs on the formatted
  // text, where braces are single, and must follow the wording of PlatformConfig. "again" has an
  // identical sinks line, so format_first_only is what keeps the total at four sinks; replacing
  // both would give five, and no match at all would leave three.
  config = std::regex_replace(
      config,
      std::regex(R"(sinks \{ new agent.FeedsDBSink \{ name = "store"; inputs \{ "feeds" \} \} \})"),
      R"(sinks { new agent.FeedsDBSink { name = "store"; inputs { "feeds" } }; new agent.CSVSink { name = "no_columns"; inputs { "feeds" } } })",
      std::regex_constants::format_first_only);
  const auto start = std::chrono::steady_clock::now();
  const CtlRun run = Check(config);
  // A wide bound against endless retries: the configured server timeout is 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(run.status, 1);
  const auto sinks = Lines(run, "sink");
  ASSERT_EQ(sinks.size(), 4u) << run.out;
  // Sink lines follow the order of the configuration: download/store, download/no_columns,
  // again/store, domains/print. The bad sink is therefore at index 1.
  EXPECT_EQ(sinks[1],
            "sink FAIL download/no_columns (csv_sink): new sink node: init sink implementation: no "
            "columns provided for writing to CSV file");
  for (const auto& line : Lines(run, "remote")) {
    EXPECT_TRUE(line.starts_with("remote FAIL ")) << line;
    EXPECT_NE(line.find("Couldn't connect to server"), std::string::npos) << line;
  }
  // One line for the feeds API and one for the domains API. The count also covers the case where
  // the loop above had no line to look at.
  EXPECT_EQ(Lines(run, "remote").size(), 2u) << run.out;
}

TEST_F(CheckTest, OfflineItReachesNothingAndAnAgentDatabaseBesideItStaysAsItWas) {
  auto sandbox = StartSandbox();
  // SQLite treats an empty file as a new database, so this creates the folders and the file that
  // the next statement fills.
  const auto db = dir_.Write("workdir/db/db.sqlite", "");
  // WAL mode is stored in the database file, so a later opener would use it too. If the check
  // opened this database and caused a checkpoint or a write, the comparison of the bytes at the
  // end could reveal it.
  RawDb(db).Exec(
      "PRAGMA journal_mode=WAL; CREATE TABLE feeds (id text); INSERT INTO feeds "
      "VALUES ('x')");
  const std::string bytes = ReadFile(db);
  const CtlRun run =
      Check(PlatformConfig(fmt::format("http://127.0.0.1:{}", sandbox->port())), {"--offline"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run, "remote"),
            (std::vector<std::string>{"remote skip every remote server (--offline)"}));
  // The sandbox is up and its address is the configured one, so a count of zero shows that
  // --offline held the requests back, not that the server was out of reach.
  EXPECT_EQ(json::Encode(*Control(sandbox->port(), "/_control/stats").Find("total")), "0");
  EXPECT_EQ(ReadFile(db), bytes);
}

TEST_F(CheckTest, ConfigurationErrorsKeepTheirCredentialsHidden) {
  // The token is a number where the schema wants a String, so the evaluation fails on the
  // credential itself. Pkl's type errors normally quote the offending value and its source line,
  // which is how the secret could reach the output. This text does not pass through fmt, so its
  // braces are single.
  const CtlRun run = Check(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"
pipelines {
  new {
    name = "download"
    inputs {
      new agent.FeedsAPIGenerator {
        name = "feeds"
        server { address = "http://x"; credentials = new agent.JwtAuth { token = 80706050 } }
      }
    }
    sinks { new agent.FeedsDBSink { name = "store"; inputs { "feeds" } } }
  }
}
)");
  EXPECT_EQ(run.status, 1);
  // Compared with the raw output and not through Lines, so the column spacing is part of the
  // expectation.
  EXPECT_TRUE(run.out.starts_with("config    FAIL  check.pkl: read config: ")) << run.out;
  EXPECT_NE(run.out.find("Expected value of type `String`"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("80706050"), std::string::npos) << run.out;
}

std::string KafkaConfig(const std::string& brokers) {
  // The topic "not_yet" is there to be unknown to the sandbox's broker, while "indicators" is
  // expected to exist. The expected remote line names just the first of them as absent from the
  // cluster.
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"
pipelines {{
  new {{
    name = "kafka"
    inputs {{ new agent.FeedsDBGenerator {{ name = "kafka_gen" }} }}
    sinks {{
      new agent.KafkaSink {{
        name = "topics"; inputs {{ "kafka_gen" }}
        kafka {{ common {{ brokers {{ "{}" }}; topics {{ "indicators"; "not_yet" }} }} }}
      }}
    }}
  }}
}}
)",
                     brokers);
}

TEST_F(CheckTest, KafkaBrokersAreAskedForTheirMetadata) {
#if defined(__SANITIZE_THREAD__)
  // GTEST_SKIP returns from the test body, so nothing below runs in such a build.
  GTEST_SKIP() << "ThreadSanitizer cannot run the Kafka client library";
#endif
  {
    // The enclosing block ends the sandbox's lifetime before the second half, which asks an
    // address without a broker.
    auto sandbox = StartSandbox();
    // The Kafka broker has an address of its own, apart from the sandbox's HTTP port, so it is
    // read from the sandbox.
    const std::string brokers =
        *Control(sandbox->port(), "/_control/kafka").Find("bootstrap")->AsString();
    const CtlRun run = Check(KafkaConfig(brokers));
    // A topic that does not exist yet is mentioned but does not turn the line into a failure,
    // since it may still be created at the first delivery.
    EXPECT_EQ(Lines(run, "remote"),
              (std::vector<std::string>{fmt::format(
                  "remote ok Kafka {} (kafka/topics): topics not on the cluster yet: not_yet "
                  "(created at the first delivery only where the brokers create topics "
                  "automatically)",
                  brokers)}))
        << run.out << run.err;
    EXPECT_EQ(Lines(run, "sink"), (std::vector<std::string>{"sink ok kafka/topics (kafka_sink)"}))
        << "the producer is built as the agent builds it";
  }
  const CtlRun down = Check(KafkaConfig(fmt::format("127.0.0.1:{}", FreePort())));
  EXPECT_EQ(down.status, 1);
  const auto lines = Lines(down, "remote");
  ASSERT_EQ(lines.size(), 1u) << down.out;
  // Only the beginning is fixed here; the reason that follows is left open.
  EXPECT_TRUE(lines[0].starts_with("remote FAIL Kafka ")) << lines[0];
}

TEST_F(CheckTest, TheMigrationsServerIsAskedSelectOne) {
  ClickHouseServer clickhouse;
  ASSERT_TRUE(clickhouse.running()) << clickhouse.error();
  fs::create_directories(dir_.path() / "migrations");
  // The configuration has settings but no pipelines, so the migrations server is the only remote
  // and a single line is expected. Only the password varies between the two runs.
  const auto config = [&](const std::string& password) {
    return fmt::format(R"(amends "modulepath:/pipeline.pkl"
settings {{
  migrations {{
    new {{
      path = "{}"
      credentials {{ address = "{}"; user = "{}"; password = "{}"; database = "default" }}
    }}
  }}
}}
)",
                       (dir_.path() / "migrations").string(), clickhouse.address(),
                       ClickHouseServer::kUser, password);
  };
  const CtlRun ok = Check(config(ClickHouseServer::kPassword));
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_EQ(Lines(ok, "remote"), (std::vector<std::string>{fmt::format(
                                     "remote ok ClickHouse {} (migration {})", clickhouse.address(),
                                     (dir_.path() / "migrations").string())}));
  const CtlRun refused = Check(config("wrong-Pw-44"));
  EXPECT_EQ(refused.status, 1);
  ASSERT_EQ(Lines(refused, "remote").size(), 1u) << refused.out;
  // The server's own refusal is passed on, and it may name the user. The password must not appear,
  // which the next check covers.
  EXPECT_NE(Lines(refused, "remote")[0].find("Wrong password for user migrator"), std::string::npos)
      << refused.out;
  EXPECT_EQ((refused.out + refused.err).find("wrong-Pw-44"), std::string::npos);
  // Asked after both runs, so it covers the accepted login as well. The server ends each row with
  // a newline, hence "0\n".
  EXPECT_EQ(clickhouse.Query("SELECT count() FROM system.tables WHERE database = 'default'"), "0\n")
      << "no migrations table is created";
}

}  // namespace
}  // namespace agent::testing
