/*
 * Runs the mapper transform directly and checks how it builds new records from JSON path lookups,
 * expression rules and flattened keys. The table-driven test turns one JSON batch into another and
 * pins down the precedence between these three sources, including what a rule can see of keys
 * mapped before it. The other tests check the log lines for failures at Init and for each record,
 * the errors for wrong configurations and payloads, and that neither a shared input batch nor
 * parallel calls interfere with the result.
 */
#include "components/transforms/mapper/mapper_transform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "components/transforms/filter/filter_cfg.h"
#include "config/shared_records.h"
#include "transform_fixture.h"

namespace agent::components {
namespace {

using testing::Encode;
using testing::Harness;
using testing::RecordsOf;

struct MapperCase {
  const char* name;
  components::MapperCfg config;
  const char* records;  // JSON array
  const char* want;     // JSON array
};

// `jsonpath` and `rules` map an output key to its path or expression. An empty order list
// evaluates all keys of its map; a non-empty one evaluates the listed keys in that order and
// leaves out the rest. With x = 2, rules a = `x + 1` and b = `a * 10`, the order {"a", "b"} gives
// a = 3 and then b = 30, because b reads the result of a.
components::MapperCfg MapperOf(std::map<std::string, std::string> jsonpath,
                               std::map<std::string, std::string> rules,
                               std::vector<std::string> flattens = {},
                               std::vector<std::string> jsonpath_order = {},
                               std::vector<std::string> rules_order = {},
                               std::string delimiter = ".") {
  components::MapperCfg config;
  config.name = "shape";
  config.sourceName = "mapper";
  config.jsonpath = std::move(jsonpath);
  config.rules = std::move(rules);
  config.flattens = std::move(flattens);
  config.jsonpathOrder = std::move(jsonpath_order);
  config.rulesOrder = std::move(rules_order);
  config.flatterDelimiter = std::move(delimiter);
  return config;
}

class MapperCases : public ::testing::TestWithParam<MapperCase> {};

TEST_P(MapperCases, BuildsEachRecordFromTheConfiguredKeys) {
  const MapperCase& c = GetParam();
  Harness<MapperTransform> mapper;
  // A path or rule that cannot be compiled does not make Init fail; its key is just absent from
  // the output.
  ASSERT_TRUE(mapper->Init(c.config).has_value());
  EXPECT_EQ(Encode(mapper.Run(RecordsOf(c.records))), Encode(RecordsOf(c.want)));
}

// The same key holding a map, a list, a plain value, null and nothing. Flattening `geo` with "."
// gives geo.a and geo.b.c for the map, geo.0 and geo.1 for the list, and plain geo for "NL"; null
// and an absent key add nothing.
const char* const kGeoRecords =
    R"([{"geo":{"a":1,"b":{"c":2}},"k":1},{"geo":["x","y"]},{"geo":"NL"},{"geo":null},{}])";

// Precedence, by example. With no path and no rule that compiles, records pass unchanged and
// flattens are ignored. A path key the record already has is replaced in the output but not for
// rules: zone becomes "NEW" while a rule reading zone still gets "OLD". Flattening likewise
// prefers the record's value: geo mapped from other gives cc "DE" under geo, yet geo.cc is "NL".
// Only when the record lacks the key does flattening read the mapped one. Flattened keys are
// written over mapped ones, so geo.cc mapped to "DE" ends as "NL".
INSTANTIATE_TEST_SUITE_P(
    Mapper, MapperCases,
    ::testing::Values(
        MapperCase{"nothing_to_map_passes_records_unchanged_even_with_flattens",
                   MapperOf({}, {}, {"geo"}), kGeoRecords, kGeoRecords},
        MapperCase{"rules_that_do_not_compile_count_as_none",
                   MapperOf({}, {{"bad", "1 +"}}, {"geo"}), kGeoRecords, kGeoRecords},
        MapperCase{"a_new_path_key_is_visible_to_rules",
                   MapperOf({{"ip", "$.value"}}, {{"local", R"(ip startsWith "10.")"}}),
                   R"([{"value":"10.0.0.1","zone":"X"},{"value":"8.8.8.8"}])",
                   R"([{"ip":"10.0.0.1","local":true},{"ip":"8.8.8.8","local":false}])"},
        MapperCase{"a_path_key_the_record_has_stays_hidden_from_rules",
                   MapperOf({{"zone", "$.attrs.zone"}}, {{"seen", "zone"}}),
                   R"([{"zone":"OLD","attrs":{"zone":"NEW"}}])",
                   R"([{"seen":"OLD","zone":"NEW"}])"},
        MapperCase{"several_selected_nodes_become_a_list", MapperOf({{"ids", "$.feeds[*].id"}}, {}),
                   R"([{"feeds":[{"id":"a"},{"id":"b"}]},{"feeds":[{"id":"c"}]}])",
                   R"([{"ids":["a","b"]},{"ids":"c"}])"},
        MapperCase{"a_failed_lookup_leaves_the_key_out",
                   MapperOf({{"ip", "$.value"}, {"bad", "$["}}, {}),
                   R"([{"value":"1.2.3.4"},{"other":1}])", R"([{"ip":"1.2.3.4"},{}])"},
        MapperCase{"a_path_order_evaluates_only_the_listed_keys",
                   MapperOf({{"a", "$.x"}, {"b", "$.y"}}, {}, {}, {"b", "missing"}),
                   R"([{"x":1,"y":2}])", R"([{"b":2}])"},
        MapperCase{"a_rule_order_evaluates_only_the_listed_keys",
                   MapperOf({}, {{"a", "x + 1"}, {"b", "x * 10"}}, {}, {}, {"b", "missing"}),
                   R"([{"x":2}])", R"([{"b":20}])"},
        MapperCase{"a_rule_order_lets_rules_build_on_each_other",
                   MapperOf({}, {{"a", "x + 1"}, {"b", "a * 10"}}, {}, {}, {"a", "b"}),
                   R"([{"x":2}])", R"([{"a":3,"b":30}])"},
        MapperCase{"a_failing_rule_leaves_only_its_key_out",
                   MapperOf({}, {{"n", "len(feeds)"}, {"t", "upper(type)"}}),
                   R"([{"feeds":[1,2],"type":"ipv4"},{"feeds":7,"type":"url"}])",
                   R"([{"n":2,"t":"IPV4"},{"t":"URL"}])"},
        MapperCase{"a_rule_that_does_not_compile_never_produces_its_key",
                   MapperOf({}, {{"bad", "1 +"}, {"ok", "type"}}), R"([{"type":"ipv4"}])",
                   R"([{"ok":"ipv4"}])"},
        MapperCase{
            "flattening_maps_lists_and_leaves", MapperOf({{"k", "$.k"}}, {}, {"geo"}), kGeoRecords,
            R"([{"geo.a":1,"geo.b.c":2,"k":1},{"geo.0":"x","geo.1":"y"},{"geo":"NL"},{},{}])"},
        MapperCase{"an_empty_delimiter_joins_directly",
                   MapperOf({{"k", "$.k"}}, {}, {"geo"}, {}, {}, ""),
                   R"([{"geo":{"a":1,"b":{"c":2}}}])", R"([{"geoa":1,"geobc":2}])"},
        MapperCase{"flattening_a_new_mapped_key_reads_its_value",
                   MapperOf({{"loc", "$.attrs.geo"}}, {}, {"loc"}),
                   R"([{"attrs":{"geo":{"cc":"NL"}}}])", R"([{"loc":{"cc":"NL"},"loc.cc":"NL"}])"},
        MapperCase{"flattening_a_new_rule_key_reads_its_value",
                   MapperOf({}, {{"loc", "attrs.geo"}}, {"loc"}),
                   R"([{"attrs":{"geo":{"cc":"NL"}}}])", R"([{"loc":{"cc":"NL"},"loc.cc":"NL"}])"},
        MapperCase{"a_later_path_reads_an_earlier_new_key",
                   MapperOf({{"a", "$.x"}, {"b", "$.a"}}, {}, {}, {"a", "b"}), R"([{"x":1}])",
                   R"([{"a":1,"b":1}])"},
        MapperCase{"flattening_reads_the_record_not_the_mapped_value",
                   MapperOf({{"geo", "$.other"}}, {}, {"geo"}),
                   R"([{"geo":{"cc":"NL"},"other":{"cc":"DE"}}])",
                   R"([{"geo":{"cc":"DE"},"geo.cc":"NL"}])"},
        MapperCase{"flattened_keys_replace_mapped_ones",
                   MapperOf({{"geo.cc", "$.cc"}}, {}, {"geo"}),
                   R"([{"cc":"DE","geo":{"cc":"NL"}}])", R"([{"geo.cc":"NL"}])"},
        MapperCase{"records_keep_their_count_and_order", MapperOf({{"n", "$.n"}}, {}),
                   R"([{"n":3},{"n":1},{},{"n":2}])", R"([{"n":3},{"n":1},{},{"n":2}])"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MapperTransform, LogsEachFailureWithItsKey) {
  Harness<MapperTransform> mapper;
  // Four kinds of failure are set up: a malformed path, a rule that fails on its input, a rule
  // that does not compile, and names in both order lists that their maps do not contain.
  ASSERT_TRUE(mapper
                  ->Init(MapperOf({{"ip", "$.value"}, {"bad", "$["}},
                                  {{"n", "len(feeds)"}, {"broken", "1 +"}}, {},
                                  {"ip", "bad", "unlisted"}, {"n", "broken", "unknown"}))
                  .has_value());
  // Read before the first Run, so this line comes from Init. The malformed path `$[` is not
  // reported here; it surfaces in the lookups below.
  const auto compiled = mapper.Logs().WithMessage("failed to compile rule");
  ASSERT_EQ(compiled.size(), 1u);
  EXPECT_EQ(compiled[0].level, log::Level::Error);
  EXPECT_EQ(compiled[0].Text("key"), "broken");
  EXPECT_EQ(compiled[0].Text("rule"), "1 +");
  EXPECT_NE(compiled[0].Text("error"), "<missing>");

  // Rule n fails on both records: feeds is 3 in the first and absent in the second. Only ip is
  // left in each.
  EXPECT_EQ(Encode(mapper.Run(RecordsOf(R"([{"value":"v","feeds":3},{"value":"w"}])"))),
            R"([{"ip":"v"},{"ip":"w"}])");

  std::vector<std::string> lookups;
  for (const auto& line : mapper.Logs().WithMessage("failed to lookup json path")) {
    EXPECT_EQ(line.level, log::Level::Debug);
    EXPECT_NE(line.Text("error"), "<missing>");
    lookups.push_back(line.Text("key") + "=" + line.Text("path"));
  }
  // Two failures for each of the two records, in the configured order. A listed key without a path
  // is logged with an empty path, and ip succeeds so it leaves no line.
  EXPECT_EQ(lookups, (std::vector<std::string>{"bad=$[", "unlisted=", "bad=$[", "unlisted="}));

  std::vector<std::string> runs;
  for (const auto& line : mapper.Logs().WithMessage("failed to execute expr rule")) {
    EXPECT_EQ(line.level, log::Level::Debug);
    EXPECT_NE(line.Text("error"), "<missing>");
    runs.push_back(line.Text("key"));
  }
  // A rule that did not compile and a listed name without a rule are both reported again for every
  // record, just like n, which makes three lines per record.
  EXPECT_EQ(runs, (std::vector<std::string>{"n", "broken", "unknown", "n", "broken", "unknown"}));
}

TEST(MapperTransform, RefusesAnotherConfigurationClass) {
  MapperTransform mapper;
  components::FilterCfg filter;
  auto status = mapper.Init(filter);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "type assertion failed: expected agent.Mapper, got agent.Filter");
}

// Differs from the filter, which adds an error line of its own for the same inputs. Here the
// returned payload is the sole report of the error.
TEST(MapperTransform, ReturnsTheReadingErrorWithoutLogging) {
  for (const auto& bad : testing::BadInputs()) {
    SCOPED_TRACE(bad.name);
    Harness<MapperTransform> mapper;
    ASSERT_TRUE(mapper->Init(MapperOf({{"ip", "$.value"}}, {})).has_value());
    const runtime::Payload out = mapper->Transform(bad.value);
    ASSERT_NE(out.AsError(), nullptr) << out.TypeName();
    EXPECT_EQ(out.AsError()->message(), bad.error);
    // Only the call's trace line.
    const auto lines = mapper.Logs().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Debug);
    EXPECT_NE(lines[0].Text("components.MapperTransform.Transform"), "<missing>");
  }
}

TEST(MapperTransform, LeavesABatchSharedWithAnotherHolderUntouched) {
  MapperTransform mapper;
  // Rule t reads ip, a key that exists only after the path lookup. Making it visible by writing
  // into the input record would leave ip in the batch checked at the end.
  ASSERT_TRUE(mapper.Init(MapperOf({{"ip", "$.value"}}, {{"t", "ip"}})).has_value());
  const runtime::Payload batch = runtime::Payload::Make(RecordsOf(R"([{"value":"1.2.3.4"}])"));
  auto queue = std::make_shared<runtime::Queue>(1);
  const runtime::Payload out = mapper.Transform(message::Message::New(batch, queue, queue));

  ASSERT_NE(out.Get<message::Message>(), nullptr);
  EXPECT_EQ(Encode(*out.Get<message::Message>()->Data().Get<Records>()),
            R"([{"ip":"1.2.3.4","t":"1.2.3.4"}])");
  EXPECT_EQ(Encode(*batch.Get<Records>()), R"([{"value":"1.2.3.4"}])");
}

TEST(MapperTransform, OneInstanceServesConcurrentCalls) {
  Harness<MapperTransform> mapper;
  // The "_" delimiter turns geo.cc into geo_cc. The rule's "NL" and the flattened "nl" come from
  // the same value, so the expected text shows that upper-casing does not alter the record.
  ASSERT_TRUE(
      mapper->Init(MapperOf({{"ip", "$.value"}}, {{"cc", "upper(geo.cc)"}}, {"geo"}, {}, {}, "_"))
          .has_value());
  std::vector<std::string> results(4);
  {
    // Leaving the block joins the threads, which must happen before `results` is read.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // The thread number travels as the value to map, so state leaking between calls would
          // put another thread's number into ip.
          results[t] = Encode(mapper.Run(
              RecordsOf(R"([{"value":")" + std::to_string(t) + R"(","geo":{"cc":"nl"}}])")));
        }
      });
    }
  }
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], R"([{"cc":"NL","geo_cc":"nl","ip":")" + std::to_string(t) + R"("}])");
  }
}

}  // namespace
}  // namespace agent::components
