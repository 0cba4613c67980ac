/*
 * Evaluates real Pkl modules through LoadConfig and checks the decoded Root, or the error message
 * where loading must fail. Inputs come from the examples folder of the source tree or from small
 * modules that the tests write to a temporary folder. Load supplies the classes of the
 * declarations, and NodeCfg turns the base pointers held by a pipeline back into concrete
 * configuration classes, so that a test can read typed fields. Enumeration errors are compared as
 * whole texts, the other errors by a fragment.
 */
#include "config/load.h"

#include <gtest/gtest.h>

#include <chrono>

#include "components/declarations.h"
#include "components/generators/download/domains_api_generator_cfg.h"
#include "components/generators/download/feeds_api_generator_cfg.h"
#include "components/generators/replay/replay_cfg.h"
#include "components/sinks/csv/csv_sink_cfg.h"
#include "components/sinks/cybertrace/cybertrace_sink_cfg.h"
#include "components/sinks/feeds_db/feeds_db_sink_cfg.h"
#include "components/sinks/kafka/kafka_sink_cfg.h"
#include "components/sinks/misp/misp_sink_cfg.h"
#include "components/sinks/nad/nad_sink_cfg.h"
#include "components/transforms/filter/filter_cfg.h"
#include "components/transforms/mapper/mapper_cfg.h"
#include "config/enum_keys.h"
#include "config/shared_records.h"
#include "pkl/pkl_paths.h"
#include "support/temp_dir.h"

namespace agent::config {
namespace {

using agent::testing::PklBinary;
using agent::testing::SchemaDir;
using agent::testing::TempDir;
using components::CSVSinkCfg;
using components::CyberTraceSinkCfg;
using components::DomainsAPIGeneratorCfg;
using components::FeedsAPIGeneratorCfg;
using components::FeedsDBGeneratorCfg;
using components::FeedsDBSinkCfg;
using components::FeedsFailedDBGeneratorCfg;
using components::FilterCfg;
using components::KafkaSinkCfg;
using components::MapperCfg;
using components::MispSinkCfg;
using components::NADSinkCfg;

// Names the schema folder and the Pkl executable explicitly, so loading does not depend on the
// search beside the test executable. EmptyPipelinesLoadWithDefaultSettings leaves schemaDir unset
// to cover that search.
LoadOptions Options() {
  LoadOptions options;
  options.schemaDir = SchemaDir();
  options.pklExec = PklBinary();
  return options;
}

/// Loads with every declared class, as the agent does.
Result<Root> Load(const std::filesystem::path& path, const LoadOptions& options) {
  // The class list decides which Pkl classes can become nodes. EchoSink, further down, is a class
  // outside it and makes loading fail.
  return LoadConfig(path, runtime::NodeClassesOf(components::Declarations()), options);
}

// Built from the AGENT_SOURCE_DIR macro and not from the working directory, so it does not matter
// where the test is started.
std::filesystem::path Example(const char* name) {
  return std::filesystem::path(AGENT_SOURCE_DIR) / "examples" / name;
}

constexpr const char* kHeader =
    "amends \"modulepath:/pipeline.pkl\"\nimport \"modulepath:/agent.pkl\"\n";

// Base is deduced from the pointer, so one call form serves inputs, transforms and sinks. A node
// of another class gives a null cast, and the throw then ends the test with the actual type name.
// The returned reference points into the node itself, so it is valid only while the Root, or
// another shared_ptr, keeps that node alive.
template <class T, class Base>
const T& NodeCfg(const std::shared_ptr<const Base>& node) {
  const T* typed = dynamic_cast<const T*>(node.get());
  if (typed == nullptr)
    throw std::runtime_error("unexpected class " + std::string(node->TypeName()));
  return *typed;
}

TEST(LoadConfig, EmptyPipelinesLoadWithDefaultSettings) {
  // Default options: the schema folder is found beside the test executable of the build tree.
  LoadOptions options;
  // The executable is still given, because only the lookup of the schema folder is left to the
  // defaults here.
  options.pklExec = PklBinary();
  auto root = Load(Example("empty.pkl"), options);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_TRUE(root->pipelines.empty());
  EXPECT_EQ(root->settings.logger.logLevel, "info");
  // A section that is not configured stays an empty optional; it is not filled with default
  // values.
  EXPECT_FALSE(root->settings.metrics.has_value());
  EXPECT_EQ(root->settings.gracefulShutdownDelay, (Duration{5, "s"}));
}

// The expected values mirror examples/all-components.pkl, so an edit there needs the matching edit
// here. Pipelines and nodes are addressed by position: reordering them in the example changes what
// each index means.
TEST(LoadConfig, DecodesEveryClassOfTheExample) {
  auto root = Load(Example("all-components.pkl"), Options());
  ASSERT_TRUE(root) << root.error().message();
  // An ASSERT, because the indexes 0 to 6 used below are unchecked and would read past the end of
  // a shorter vector. The node lists are read with at(), which throws instead.
  ASSERT_EQ(root->pipelines.size(), 7u);

  const auto& download = root->pipelines[0];
  EXPECT_EQ(download.name, "download");
  const auto& api = NodeCfg<FeedsAPIGeneratorCfg>(download.inputs.at(0));
  EXPECT_EQ(api.TypeName(), "agent.FeedsAPIGenerator");
  EXPECT_EQ(api.name, "feeds");
  EXPECT_EQ(api.sourceName, "feeds_api_generator");
  EXPECT_EQ(api.threads, 1u);
  EXPECT_EQ(api.GetSchedule().interval, (Duration{10, "min"}));
  const auto& server = api.GetServer();
  EXPECT_EQ(server.address, "https://tip.example.com");
  // std::get throws when the variant holds another alternative, so the credential type is asserted
  // first. HeaderAuth and BasicAuth below follow the same order.
  ASSERT_TRUE(std::holds_alternative<JwtAuth>(server.credentials));
  EXPECT_EQ(std::get<JwtAuth>(server.credentials).token, "change-me");
  // Durations keep the value and unit as written.
  EXPECT_EQ(server.timeout, (Duration{1.5, "min"}));
  // 1.5 min is 1.5 × 60 = 90 s. Chrono brings both sides to a common unit before it compares them,
  // so nanoseconds and seconds can be mixed.
  EXPECT_EQ(server.timeout.ToNanoseconds(), std::chrono::seconds(90));
  EXPECT_EQ(server.retryTimeout.ToNanoseconds(), std::chrono::milliseconds(500));
  EXPECT_EQ(server.retries, 5);
  const auto& filter = api.GetFilter();
  EXPECT_FALSE(filter.path.has_value());
  EXPECT_EQ(filter.fields, (std::vector<std::string>{"id", "type", "value", "zone", "updated_at"}));
  EXPECT_EQ(filter.types, (std::vector<std::string>{"ipv4", "domain", "sha256"}));
  EXPECT_EQ(filter.actions, (std::vector<std::string>{"create", "update", "delete"}));
  EXPECT_EQ(filter.pagination.direction, "DESC");
  EXPECT_EQ(filter.pagination.limit, 500);
  EXPECT_EQ(api.GetSupport(), "support@example.com");
  // A sink refers to its source by the node name checked above, "feeds", and not by the
  // sourceName, "feeds_api_generator".
  EXPECT_EQ(NodeCfg<FeedsDBSinkCfg>(download.sinks.at(0)).inputs,
            std::vector<std::string>{"feeds"});

  const auto& csv = root->pipelines[1];
  const auto& gen = NodeCfg<FeedsDBGeneratorCfg>(csv.inputs.at(0));
  EXPECT_EQ(gen.GetDelay().ToNanoseconds(), std::chrono::seconds(30));
  EXPECT_EQ(gen.outputBufferSize, 4u);
  // "csv_gen" is also one of the two inputs of the filter checked below, next to "csv_failed".
  EXPECT_EQ(NodeCfg<FeedsFailedDBGeneratorCfg>(csv.inputs.at(1)).GetFeedGenName(), "csv_gen");
  const auto& filterNode = NodeCfg<FilterCfg>(csv.transforms.at(0));
  EXPECT_EQ(filterNode.GetFilters(), std::vector<std::string>{"zone != \"MALICIOUS\""});
  EXPECT_EQ(filterNode.inputs, (std::vector<std::string>{"csv_gen", "csv_failed"}));
  const auto& mapper = NodeCfg<MapperCfg>(csv.transforms.at(1));
  EXPECT_EQ(mapper.threads, 2u);
  EXPECT_EQ(mapper.GetJsonpath(),
            (std::map<std::string, std::string>{{"id", "$.id"}, {"value", "$.value"}}));
  EXPECT_EQ(mapper.GetRules().at("kind"), "lower(type)");
  // Rules are looked up by key, while their sequence is carried in this separate list, so it does
  // not depend on how the container of the rules orders its keys.
  EXPECT_EQ(mapper.GetRulesOrder(), std::vector<std::string>{"kind"});
  EXPECT_EQ(mapper.GetFlattens(), std::vector<std::string>{"attributes"});
  EXPECT_EQ(mapper.GetFlatterDelimiter(), "_");
  const auto& files = NodeCfg<CSVSinkCfg>(csv.sinks.at(0));
  EXPECT_EQ(files.GetFile().mode, "append");
  EXPECT_EQ(files.GetFile().maxFiles, 3);
  EXPECT_EQ(files.GetFile().cleanInterval, (Duration{30, "min"}));
  EXPECT_EQ(files.GetSeparator(), ";");
  EXPECT_EQ(files.GetQuote(), "\"");
  EXPECT_TRUE(files.GetQuoteAll());
  EXPECT_TRUE(files.GetUseCRLF());
  EXPECT_TRUE(files.GetWithHeaders());
  EXPECT_EQ(files.GetMaxLines(), 100000);

  const auto& kafka = NodeCfg<KafkaSinkCfg>(root->pipelines[2].sinks.at(0));
  // The whole Kafka block may be null, as the next test shows, and dereferencing an empty optional
  // is undefined; hence the ASSERT before the reference is taken.
  ASSERT_TRUE(kafka.GetKafka().has_value());
  const auto& producer = *kafka.GetKafka();
  EXPECT_EQ(producer.common.brokers, (std::vector<std::string>{"kafka-1:9092", "kafka-2:9092"}));
  EXPECT_EQ(producer.common.topics, std::vector<std::string>{"indicators"});
  EXPECT_EQ(producer.common.version, "3.6.0");
  ASSERT_TRUE(producer.common.saslAuth.has_value());
  EXPECT_EQ(producer.common.saslAuth->saslMechanism, "SCRAM-SHA-512");
  EXPECT_EQ(producer.maxRequestSize, (DataSize{2, "mib"}));
  // "mib" is a binary prefix: 2 × 1024 × 1024 = 2,097,152 bytes, where 2 "mb" would be 2,000,000.
  EXPECT_EQ(producer.maxRequestSize.ToBytes(), 2 * 1024 * 1024);
  EXPECT_EQ(producer.lingerMs.ToNanoseconds(), std::chrono::milliseconds(10));
  EXPECT_EQ(producer.batchNumMessages, 500);
  EXPECT_FALSE(producer.transactionId.has_value());

  const auto& ct = NodeCfg<CyberTraceSinkCfg>(root->pipelines[3].sinks.at(0));
  ASSERT_TRUE(std::holds_alternative<HeaderAuth>(ct.GetServer().credentials));
  EXPECT_EQ(std::get<HeaderAuth>(ct.GetServer().credentials).name, "X-Api-Key");
  EXPECT_TRUE(ct.GetServer().insecureSkipVerify);
  EXPECT_EQ(ct.GetConfidence(), 80);
  EXPECT_EQ(ct.GetRetention(), (Duration{7, "d"}));
  EXPECT_TRUE(ct.GetCleanList());

  const auto& misp = NodeCfg<MispSinkCfg>(root->pipelines[4].sinks.at(0));
  EXPECT_EQ(misp.GetThreatActorsTagPrefix(), "actor:");
  EXPECT_EQ(misp.GetCustomTags(), std::vector<std::string>{"tlp:amber"});

  const auto& nad = NodeCfg<NADSinkCfg>(root->pipelines[5].sinks.at(0));
  ASSERT_TRUE(std::holds_alternative<BasicAuth>(nad.GetServer().credentials));
  EXPECT_EQ(std::get<BasicAuth>(nad.GetServer().credentials).username, "agent");
  // The configuration holds the colour by its name in the schema; turning names into codes is left
  // to the domain.
  EXPECT_EQ(nad.GetColor(), "orange");
  EXPECT_EQ(nad.GetType(), "dn");
  EXPECT_EQ(nad.GetExternalKey(), "agent-domains");

  const auto& domains = root->pipelines[6];
  const auto& dgen = NodeCfg<DomainsAPIGeneratorCfg>(domains.inputs.at(0));
  // Having no credentials is an alternative of its own in the variant, so code that visits the
  // credentials has to handle NoAuth too.
  EXPECT_TRUE(std::holds_alternative<NoAuth>(dgen.GetServer().credentials));
  EXPECT_EQ(dgen.GetPagination().limit, 200);
  EXPECT_EQ(dgen.GetPagination().direction, "ASC");
  // ConsoleSink belongs to the pipeline module, hence the prefix other than "agent". The name is
  // read through the base pointer, so no cast is needed.
  EXPECT_EQ(domains.sinks.at(0)->TypeName(), "pipeline.ConsoleSink");

  const auto& settings = root->settings;
  EXPECT_EQ(settings.logger.logLevel, "debug");
  EXPECT_EQ(settings.logger.logFormat, "json");
  ASSERT_TRUE(settings.logger.fileParams.has_value());
  EXPECT_EQ(settings.logger.fileParams->maxSize, (DataSize{50, "mb"}));
  EXPECT_EQ(settings.logger.fileParams->maxBackups, 3);
  ASSERT_TRUE(settings.healthCheck.has_value());
  EXPECT_EQ(settings.healthCheck->port, 8081u);
  ASSERT_TRUE(settings.metrics.has_value());
  EXPECT_EQ(settings.metrics->path, "/metrics");
  ASSERT_TRUE(settings.pprof.has_value());
  EXPECT_EQ(settings.pprof->port, 6060u);
  // This example configures no migrations; the next test covers how they are decoded.
  EXPECT_FALSE(settings.migrations.has_value());
  // The empty example gives 5 s for the same setting, so this also shows that a value from the
  // module replaces the default.
  EXPECT_EQ(settings.gracefulShutdownDelay, (Duration{2, "s"}));
}

// The two generators differ only in their name and in the path of their filter: null must give an
// empty optional, and "" a present string of length zero.
TEST(LoadConfig, NullsStayAbsentAndDifferFromEmptyValues) {
  const TempDir dir;
  const auto file = dir.Write("nulls.pkl", std::string(kHeader) + R"(
pipelines {
  new {
    name = "p"
    inputs {
      new agent.FeedsAPIGenerator { name = "null_path"; server { address = "a" } filter { path = null } }
      new agent.FeedsAPIGenerator { name = "empty_path"; server { address = "a" } filter { path = "" } }
    }
    sinks { new agent.KafkaSink { name = "k"; inputs { "null_path" } kafka = null } }
  }
}
settings {
  migrations {
    new {
      path = "migrations"
      credentials { address = "ch:9000"; user = "u"; password = "p"; database = "d" }
    }
  }
}
)");
  auto root = Load(file, Options());
  ASSERT_TRUE(root) << root.error().message();
  const auto& pipeline = root->pipelines.at(0);
  EXPECT_EQ(NodeCfg<FeedsAPIGeneratorCfg>(pipeline.inputs.at(0)).GetFilter().path, std::nullopt);
  // An empty optional does not equal "", so this check fails if the loader treats an empty string
  // as absent.
  EXPECT_EQ(NodeCfg<FeedsAPIGeneratorCfg>(pipeline.inputs.at(1)).GetFilter().path, "");
  EXPECT_FALSE(NodeCfg<KafkaSinkCfg>(pipeline.sinks.at(0)).GetKafka().has_value());
  ASSERT_TRUE(root->settings.migrations.has_value());
  const auto& migration = root->settings.migrations->at(0);
  // The module sets neither driver nor clusterName. The driver falls back to a default, while the
  // cluster name has none and stays absent.
  EXPECT_EQ(migration.driver, "clickhouse");
  EXPECT_EQ(migration.credentials.database, "d");
  EXPECT_FALSE(migration.clusterName.has_value());
}

TEST(LoadConfig, RejectsEnumerationTextsThatAreNotMembers) {
  // `node` is Pkl source pasted into a module: a whole sink in the first list, the body of a
  // generator's filter in the second. `want` is the entire error message, so a file name or node
  // name added to it would fail the comparison.
  struct Case {
    const char* node;
    const char* want;
  };
  // The input "g" names no node of these modules. The expected texts show that the illegal member
  // is what gets reported, not the absent source.
  const Case cases[] = {
      {R"(new agent.NADSink { name = "n"; inputs { "g" } server { address = "a" } color = "purple" })",
       R"(illegal: "purple" is not a valid NadListColor)"},
      {R"(new agent.NADSink { name = "n"; inputs { "g" } server { address = "a" } type = "IP" })",
       R"(illegal: "IP" is not a valid NadListType)"},
      {R"(new agent.CSVSink { name = "c"; inputs { "g" } file { mode = "ROLLING" } })",
       R"(illegal: "ROLLING" is not a valid FileMode)"},
  };
  // Both loops write to the same file name on each pass, so a case has to be loaded before the
  // next one is written.
  const TempDir dir;
  for (const auto& c : cases) {
    const auto file =
        dir.Write("enum.pkl", std::string(kHeader) + "pipelines { new { name = \"p\"\n sinks { " +
                                  c.node + " } } }\n");
    auto root = Load(file, Options());
    ASSERT_FALSE(root) << c.node;
    EXPECT_EQ(root.error().message(), c.want);
  }

  // Generator-side enumerations, in the download filter and its pagination.
  const Case filters[] = {
      {R"(fields { "id"; "ID" })", R"(illegal: "ID" is not a valid FeedIndicatorField)"},
      {R"(types { "ipv4"; "IPV4" })", R"(illegal: "IPV4" is not a valid IoCType)"},
      {R"(actions { "modify" })", R"(illegal: "modify" is not a valid FeedItemAction)"},
      {R"(pagination { direction = "asc" })", R"(illegal: "asc" is not a valid DirectionSort)"},
  };
  // In `fields` and `types` a valid member stands before the illegal one, so checking just the
  // first element of a listing would let these cases through.
  for (const auto& c : filters) {
    const auto file = dir.Write(
        "filter.pkl", std::string(kHeader) +
                          "pipelines { new { name = \"p\"\n inputs { new agent.FeedsAPIGenerator {"
                          " name = \"g\"; server { address = \"a\" } filter { " +
                          c.node + " } } } } }\n");
    auto root = Load(file, Options());
    ASSERT_FALSE(root) << c.node;
    EXPECT_EQ(root.error().message(), c.want);
  }
}

// Both modules are well-formed Pkl. One holds a node of a class without a C++ record, the other
// does not amend the pipeline module at all.
TEST(LoadConfig, RejectsObjectsWithoutARecordAndModulesOfAnotherShape) {
  const TempDir dir;
  // EchoSink extends pipeline.Sink, so Pkl itself accepts it in `sinks`. The file has to lie in
  // the same folder as foreign.pkl, which imports it by its bare name.
  dir.Write("custom.pkl",
            "module custom\nimport \"modulepath:/pipeline.pkl\"\n"
            "class EchoSink extends pipeline.Sink {}\n");
  // The extra import comes straight after the header, because Pkl wants imports ahead of a
  // module's properties.
  const auto foreign = dir.Write(
      "foreign.pkl", std::string(kHeader) + "import \"custom.pkl\"\n" +
                         "pipelines { new { name = \"p\"\n sinks { new custom.EchoSink {} } } }\n");
  auto root = Load(foreign, Options());
  ASSERT_FALSE(root);
  EXPECT_NE(root.error().message().find("no record is bound to class \"custom#EchoSink\""),
            std::string::npos)
      << root.error().message();

  auto plain = Load(dir.Write("plain.pkl", "x = 1\n"), Options());
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("must amend \"modulepath:/pipeline.pkl\""),
            std::string::npos)
      << plain.error().message();
}

// Three stages fail in turn: finding the module, parsing it and starting the evaluator. Fragments
// are compared, since the full texts may contain temporary paths and wording that belongs to Pkl.
TEST(LoadConfig, EvaluationFailuresKeepPklTextAndStartFailuresNameTheCommand) {
  const TempDir dir;
  auto missing = Load(dir.path() / "absent.pkl", Options());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("Cannot find module"), std::string::npos)
      << missing.error().message();

  // The brace is left open, so the module already fails to parse.
  auto syntax = Load(dir.Write("syntax.pkl", std::string(kHeader) + "pipelines {\n"), Options());
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message().find("Pkl Error"), std::string::npos)
      << syntax.error().message();

  // The module is the empty example that loads elsewhere, which leaves the executable as the
  // cause. The message must show the command with its argument, "/nowhere/pkl server".
  auto options = Options();
  options.pklExec = "/nowhere/pkl";
  auto unstarted = Load(Example("empty.pkl"), options);
  ASSERT_FALSE(unstarted);
  EXPECT_NE(unstarted.error().message().find("start pkl evaluator \"/nowhere/pkl server\""),
            std::string::npos)
      << unstarted.error().message();
}

}  // namespace
}  // namespace agent::config
