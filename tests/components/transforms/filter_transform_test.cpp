/*
 * Runs the filter transform directly, without a runtime, and checks which records of a batch
 * survive and what is logged on the way. The table-driven test feeds a JSON batch through Init and
 * Run, then compares the encoded result and two kinds of log line: rules that fail to compile and
 * rules that fail on a record. The remaining tests cover a configuration of the wrong class,
 * payloads that are not record batches, a batch with a second holder, and parallel calls on one
 * instance.
 */
#include "components/transforms/filter/filter_transform.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "components/transforms/mapper/mapper_cfg.h"
#include "config/shared_records.h"
#include "transform_fixture.h"

namespace agent::components {
namespace {

using testing::Encode;
using testing::Harness;
using testing::RecordsOf;

components::FilterCfg FilterOf(std::vector<std::string> rules) {
  components::FilterCfg config;
  config.name = "only_ipv4";
  config.sourceName = "filter";
  config.filters = std::move(rules);
  return config;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> rules;
  const char* records;  // JSON array
  const char* kept;     // JSON array
  // Rule texts expected in compile-failure log lines, in the order they are logged. Such rules
  // take no part in filtering.
  std::vector<std::string> not_compiled;
  // Number of rule executions, over the whole batch, that fail with an error. A rule that merely
  // yields false does not count.
  std::size_t run_errors = 0;
};

class FilterCases : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterCases, KeepsTheRecordsEveryRuleAccepts) {
  const FilterCase& c = GetParam();
  Harness<FilterTransform> filter;
  // Must succeed even in the cases whose rules do not compile, since those failures are logged and
  // not returned.
  ASSERT_TRUE(filter->Init(FilterOf(c.rules)).has_value());

  // The expected text is parsed and encoded again too, so spacing and key order in the table do
  // not matter.
  EXPECT_EQ(Encode(filter.Run(RecordsOf(c.records))), Encode(RecordsOf(c.kept)));

  std::vector<std::string> not_compiled;
  for (const auto& line : filter.Logs().WithMessage("failed to compile rule")) {
    EXPECT_EQ(line.level, log::Level::Error);
    EXPECT_NE(line.Text("error"), "<missing>");
    not_compiled.push_back(line.Text("rule"));
  }
  EXPECT_EQ(not_compiled, c.not_compiled);
  // Looked up for every case, so a case that leaves `run_errors` at 0 also asserts that no rule
  // failed while running.
  const auto run_errors = filter.Logs().WithMessage("failed to execute expr rule");
  EXPECT_EQ(run_errors.size(), c.run_errors);
  for (const auto& line : run_errors) {
    EXPECT_EQ(line.level, log::Level::Debug);
    EXPECT_NE(line.Text("error"), "<missing>");
  }
}

// Some outcomes worth tracing. `type == 1` is refused at compile time, while `score == 1` compiles
// and rejects the text "1" at run time. With `len(feeds) > 0`, feeds 3 makes the call fail, which
// drops the record and logs one error; an empty list gives 0 > 0, which drops it silently. Rules
// stop at the first false one: a url record with feeds 3 fails the type rule, so `len` is not
// reached and the error count stays 0. A bare key keeps true but not 1 or "true".
INSTANTIATE_TEST_SUITE_P(
    Filter, FilterCases,
    ::testing::Values(
        FilterCase{"no_rules_keep_everything",
                   {},
                   R"([{"type":"ipv4"},{},{"x":[1]}])",
                   R"([{"type":"ipv4"},{},{"x":[1]}])"},
        FilterCase{"rules_that_do_not_compile_are_left_out",
                   {"type ==", "1 + 1"},
                   R"([{"type":"ipv4"},{"type":"url"}])",
                   R"([{"type":"ipv4"},{"type":"url"}])",
                   {"type ==", "1 + 1"}},
        FilterCase{"both_rules_must_hold",
                   {R"(type == "ipv4")", R"(zone == "MALICIOUS")"},
                   R"([{"type":"ipv4","zone":"MALICIOUS","n":1},{"type":"ipv4","zone":"CLEAN"},
                       {"type":"url","zone":"MALICIOUS"},{"type":"ipv4"},
                       {"type":"ipv4","zone":"MALICIOUS","n":2}])",
                   R"([{"n":1,"type":"ipv4","zone":"MALICIOUS"},
                       {"n":2,"type":"ipv4","zone":"MALICIOUS"}])"},
        FilterCase{"an_absent_key_reads_as_null",
                   {"missing == nil"},
                   R"([{"a":1},{}])",
                   R"([{"a":1},{}])"},
        FilterCase{"type_is_text_but_other_keys_have_no_fixed_kind",
                   {"type == 1", "score == 1"},
                   R"([{"type":"ipv4","score":1},{"type":"ipv4","score":2},{"score":"1"}])",
                   R"([{"score":1,"type":"ipv4"}])",
                   {"type == 1"}},
        FilterCase{"a_bare_key_keeps_only_true_and_logs_nothing",
                   {"active"},
                   R"([{"active":true,"n":1},{"active":1},{"active":"true"},{"active":false},{}])",
                   R"([{"active":true,"n":1}])"},
        FilterCase{"a_failing_rule_drops_the_record",
                   {"len(feeds) > 0"},
                   R"([{"feeds":["a"]},{"feeds":3},{"feeds":[]}])",
                   R"([{"feeds":["a"]}])",
                   {},
                   1},
        FilterCase{"rules_after_a_false_one_are_not_run",
                   {R"(type == "ipv4")", "len(feeds) > 0"},
                   R"([{"type":"url","feeds":3},{"type":"ipv4","feeds":["f"]}])",
                   R"([{"feeds":["f"],"type":"ipv4"}])"},
        FilterCase{"nested_values_through_member_and_index_access",
                   {R"(geo.country == "NL" and feeds[0].id startsWith "bot")"},
                   R"([{"geo":{"country":"NL"},"feeds":[{"id":"botnet"}]},
                       {"geo":{"country":"DE"},"feeds":[{"id":"botnet"}]}])",
                   R"([{"feeds":[{"id":"botnet"}],"geo":{"country":"NL"}}])"},
        FilterCase{"kept_records_stay_in_input_order",
                   {"n % 2 == 0"},
                   R"([{"n":1},{"n":2},{"n":3},{"n":4},{"n":6},{"n":7},{"n":8}])",
                   R"([{"n":2},{"n":4},{"n":6},{"n":8}])"},
        FilterCase{"a_batch_without_matches_travels_on_empty",
                   {R"(type == "ipv6")"},
                   R"([{"type":"ipv4"},{"type":"url"}])",
                   "[]"},
        FilterCase{"an_empty_batch_stays_empty", {R"(type == "ipv4")"}, "[]", "[]"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FilterTransform, RefusesAnotherConfigurationClass) {
  FilterTransform filter;
  components::MapperCfg mapper;
  auto status = filter.Init(mapper);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "type assertion failed: expected agent.Filter, got agent.Mapper");
  // Callers can recover the concrete error type as well as the message, so wrapping must not hide
  // it.
  EXPECT_NE(status.error().As<domain::TypeAssertError>(), nullptr);
}

TEST(FilterTransform, LogsAndReturnsTheReadingErrorForAnythingButABatchOfRecords) {
  for (const auto& bad : testing::BadInputs()) {
    SCOPED_TRACE(bad.name);
    // A new harness for each input starts with no captured lines, which the exact count of two
    // below relies on.
    Harness<FilterTransform> filter;
    ASSERT_TRUE(filter->Init(FilterOf({R"(type == "ipv4")"})).has_value());
    const runtime::Payload out = filter->Transform(bad.value);
    ASSERT_NE(out.AsError(), nullptr) << out.TypeName();
    EXPECT_EQ(out.AsError()->message(), bad.error);
    // One error line with an empty message, and the call's trace line, also on this path.
    const auto lines = filter.Logs().WithMessage("");
    // Fatal on purpose: the indexing that follows needs both lines. Their order matters too, with
    // the error first and the trace line after it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].Text("error"), bad.error);
    EXPECT_EQ(lines[1].level, log::Level::Debug);
    EXPECT_NE(lines[1].Text("components.FilterTransform.Transform"), "<missing>");
  }
}

TEST(FilterTransform, LeavesABatchSharedWithAnotherHolderUntouched) {
  FilterTransform filter;
  ASSERT_TRUE(filter.Init(FilterOf({R"(type == "ipv4")"})).has_value());
  // Kept alive next to the message built from it, so the records have two holders during the call.
  // Filtering them in place would shrink the list checked last from three records to one.
  const runtime::Payload batch =
      runtime::Payload::Make(RecordsOf(R"([{"type":"url"},{"type":"ipv4"},{"type":"url"}])"));
  auto queue = std::make_shared<runtime::Queue>(1);
  const runtime::Payload out = filter.Transform(message::Message::New(batch, queue, queue));

  ASSERT_NE(out.Get<message::Message>(), nullptr);
  EXPECT_EQ(Encode(*out.Get<message::Message>()->Data().Get<Records>()), R"([{"type":"ipv4"}])");
  EXPECT_EQ(Encode(*batch.Get<Records>()), R"([{"type":"url"},{"type":"ipv4"},{"type":"url"}])");
}

TEST(FilterTransform, OneInstanceServesConcurrentCalls) {
  Harness<FilterTransform> filter;
  ASSERT_TRUE(filter->Init(FilterOf({R"(type == "ipv4")", "len(feeds) > 0"})).has_value());
  // Sized before the threads start, so no reallocation can happen while each thread writes its own
  // element.
  std::vector<std::string> results(4);
  {
    // The jthread destructor joins, so the end of this block waits for the four threads; reading
    // `results` before that would be a data race.
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          results[t] = Encode(
              filter.Run(RecordsOf(R"([{"type":"ipv4","feeds":[1],"t":)" + std::to_string(t) +
                                   R"(},{"type":"url","feeds":[1]},{"type":"ipv4","feeds":5}])")));
        }
      });
    }
  }
  for (std::size_t t = 0; t < results.size(); ++t) {
    EXPECT_EQ(results[t], R"([{"feeds":[1],"t":)" + std::to_string(t) + R"(,"type":"ipv4"}])");
  }
  // Each call has one failing execution: the ipv4 record with feeds 5. The url record stops at the
  // type rule. Four threads times 200 calls gives 800, so a lost or doubled log line would show.
  EXPECT_EQ(filter.Logs().WithMessage("failed to execute expr rule").size(), 800u);
}

}  // namespace
}  // namespace agent::components
