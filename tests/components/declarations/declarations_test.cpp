/*
 * Holds the component declarations against the Pkl schema in both directions. WalkSchema evaluates
 * the module above it and sorts the node classes by kind, Find looks up a declaration by class
 * name, and the tests compare the two, look for duplicates and gaps, and follow a configuration
 * record to its probe. The kinds 0, 1 and 2 must mean generator, transform and sink alike in
 * WalkSchema, in the alternatives of a declaration's make and in the arrays of names, so a change
 * of order has to reach all of them.
 */
#include "components/declarations.h"

#include <gtest/gtest.h>

#include <map>
#include <msgpack.hpp>
#include <set>
#include <string>

#include "components/sinks/csv/csv_sink_cfg.h"
#include "components/sinks/nad/nad_sink_cfg.h"
#include "config/pkl_reader.h"
#include "pkl/evaluator.h"
#include "pkl/pkl_paths.h"
#include "support/temp_dir.h"

namespace agent::components {
namespace {

// Lists, by reflection over the schema modules, every class that a node of each kind may be:
// the classes that are not abstract and extend the runtime's Input, Transform or Sink, directly
// or through another class, with the `sourceName` they default to.
constexpr const char* kWalk = R"pkl(
import "pkl:reflect"
import "modulepath:/agent.pkl"
import "modulepath:/pipeline.pkl"

local function derivesFrom(c: reflect.Class, base: reflect.Class): Boolean =
  c.superclass != null && (c.superclass == base || derivesFrom(c.superclass!!, base))
local function sourceNameOf(c: reflect.Class): String =
  c.properties.getOrNull("sourceName")?.defaultValue ?? sourceNameOf(c.superclass!!)
local function nodes(base: Class): Map<String, String> =
  List(agent, pipeline)
    .flatMap((m) ->
      let (mod = reflect.Module(m))
        mod.classes.values
          .filter((c) -> !c.modifiers.contains("abstract") && derivesFrom(c, reflect.Class(base)))
          .map((c) -> Pair("\(mod.name)#\(c.name)", sourceNameOf(c))))
    .toMap((p) -> p.first, (p) -> p.second)

inputs = nodes(pipeline.Input)
transforms = nodes(pipeline.Transform)
sinks = nodes(pipeline.Sink)
)pkl";

/// The node classes of the schema by kind (the index of a declaration's `make`), each with its
/// default source name.
using SchemaClasses = std::map<std::size_t, std::map<std::string, std::string>>;

// Writes the module to a temporary directory, evaluates it with the pkl binary and decodes the
// msgpack result. A class that sets no sourceName of its own appears with that of its nearest
// ancestor that does, as sourceNameOf climbs the superclasses. Errors are thrown, since ASSERT
// cannot be used in a function that returns a value; the test framework reports the exception as a
// failure.
SchemaClasses WalkSchema() {
  const agent::testing::TempDir dir;
  pkl::EvaluatorOptions options;
  options.schemaDir = agent::testing::SchemaDir();
  options.pklExec = agent::testing::PklBinary();
  auto encoded = pkl::EvaluateModule(dir.Write("walk.pkl", kWalk), options);
  if (!encoded) throw std::runtime_error(encoded.error().message());
  // The handle owns the memory behind the unpacked objects, so it has to stay alive while module
  // and value are in use.
  const msgpack::object_handle handle = msgpack::unpack(encoded->data(), encoded->size());
  auto module = config::pkl_reader::ReadObject(handle.get());
  if (!module) throw std::runtime_error(module.error().message());
  SchemaClasses classes;
  const char* kinds[] = {"inputs", "transforms", "sinks"};
  for (std::size_t kind = 0; kind < 3; ++kind) {
    const msgpack::object* value = module->Find(kinds[kind]);
    if (value == nullptr) throw std::runtime_error(std::string("no ") + kinds[kind]);
    int depth = 0;
    // Indexing with classes[kind] creates the entry even when a kind has no classes, and the later
    // lookup with schema.at relies on its being there.
    if (auto read = config::pkl_reader::Read(*value, classes[kind], depth); !read) {
      throw std::runtime_error(read.error().message());
    }
  }
  return classes;
}

// Returns a pointer into the list itself, so Declarations must give out a list that outlives the
// call. Null means that no declaration has this class name.
const runtime::Declaration* Find(std::string_view pkl_class) {
  for (const auto& declaration : Declarations()) {
    if (declaration.pkl_class == pkl_class) return &declaration;
  }
  return nullptr;
}

TEST(Declarations, EveryNodeClassOfTheSchemaIsDeclaredAsItsKindWithItsSourceName) {
  const SchemaClasses schema = WalkSchema();
  const char* kinds[] = {"a generator", "a transform", "a sink"};
  std::size_t seen = 0;
  for (const auto& [kind, classes] : schema) {
    for (const auto& [pkl_class, source_name] : classes) {
      ++seen;
      const runtime::Declaration* declaration = Find(pkl_class);
      // Reports the class and goes on, so that one run names each undeclared class and the null
      // pointer is not used below.
      if (declaration == nullptr) {
        ADD_FAILURE() << pkl_class << " has no declaration: a node of it could not be read, "
                      << "built or checked; list its declaration in components::Declarations()";
        continue;
      }
      EXPECT_EQ(declaration->make.index(), kind) << pkl_class << " is " << kinds[kind];
      EXPECT_EQ(declaration->source_name, source_name) << pkl_class;
    }
  }
  // Guards against a walk that finds too little: with an empty schema the loop above would check
  // nothing and pass.
  EXPECT_GE(seen, 14U) << "the walk found the schema's classes";
  // And the other way: a declaration names a class the schema has.
  for (const auto& declaration : Declarations()) {
    const auto& classes = schema.at(declaration.make.index());
    EXPECT_TRUE(classes.contains(std::string(declaration.pkl_class)))
        << declaration.pkl_class << " is declared as " << kinds[declaration.make.index()]
        << " but the schema has no such class";
  }
}

TEST(Declarations, NameEachClassAndSourceOnceAndSayEverything) {
  std::set<std::string_view> classes;
  std::set<std::pair<std::size_t, std::string_view>> sources;
  for (const auto& declaration : Declarations()) {
    EXPECT_TRUE(classes.insert(declaration.pkl_class).second) << declaration.pkl_class;
    // The kind is part of the key, so a generator and a sink may share a source name, but two
    // sinks may not.
    EXPECT_TRUE(sources.insert({declaration.make.index(), declaration.source_name}).second)
        << declaration.source_name << " would replace another component in the registry";
    EXPECT_NE(declaration.decode, nullptr) << declaration.pkl_class;
    EXPECT_TRUE(declaration.probe) << declaration.pkl_class;
    // The variant holds one callable per kind; the visit asks whichever is present whether it is
    // set, as an empty one would throw when called.
    EXPECT_TRUE(
        std::visit([](const auto& make) { return static_cast<bool>(make); }, declaration.make))
        << declaration.pkl_class;
  }
}

// agentctl check finds what a node reaches from its record's declaration, and says so when a
// record has none instead of probing nothing.
TEST(Declarations, AreFoundByTheNodesRecordAndTellWhatItReaches) {
  NADSinkCfg nad;
  nad.server.address = "https://nad.example";
  nad.externalKey = "blocked";
  auto declaration = runtime::DeclarationOf(Declarations(), nad);
  ASSERT_TRUE(declaration) << declaration.error().message();
  EXPECT_EQ((*declaration)->pkl_class, "agent#NADSink");
  const runtime::Probe probe = (*declaration)->probe(nad);
  const auto* http = std::get_if<runtime::HttpProbe>(&probe);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->product, "NAD");
  EXPECT_EQ(http->server.address, "https://nad.example");
  // The configured externalKey becomes the search term, and the limit of 1 keeps the answer small.
  EXPECT_EQ(http->query, (std::vector<std::pair<std::string, std::string>>{{"search", "blocked"},
                                                                           {"limit", "1"}}));

  auto csv = runtime::DeclarationOf(Declarations(), CSVSinkCfg{});
  ASSERT_TRUE(csv);
  EXPECT_TRUE(std::holds_alternative<runtime::NothingToProbe>((*csv)->probe(CSVSinkCfg{})));

  // A sink record that exists only in this test, so no declaration can match it; its type name
  // must come back in the error.
  struct Undeclared : config::SinkCfg {
    std::string_view TypeName() const override { return "test.Undeclared"; }
  };
  auto none = runtime::DeclarationOf(Declarations(), Undeclared{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no component is declared for test.Undeclared");
}

}  // namespace
}  // namespace agent::components
