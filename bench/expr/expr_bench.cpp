// Records per second per thread through a filter of three compiled rules on indicator records of
// about 1.5 KB, against the same three checks written by hand in C++ on the same records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "expr/expr.h"
#include "json/json.h"

namespace agent::expr {
namespace {

// Builds 64 parsed indicator records and three compiled rules once, then times four things over
// them: the rules run as a filter, the same checks in C++, a rule that builds a string, and
// compilation alone. The record-driven benchmarks walk the shared read-only records in a circle,
// so their loops contain no parsing. A custom reporter collects the rates while the results table
// is printed, and main asks it for the ratio after all runs have finished.
std::string IndicatorJson(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":"3f1c6a9e-1b2d-4c5e-9f80-)" + std::string(12 - n.size(), '0') + n +
         R"(","type":")" + (i % 4 == 3 ? "url" : "ipv4") + R"(","value":"203.0.113.)" +
         std::to_string(i % 256) + R"(","zone":")" + (i % 5 == 4 ? "CLEAN" : "MALICIOUS") +
         R"(","feeds":[{"id":"botnet-cnc","name":"Botnet C&C","version":3,"updated_at":"2024-05-01T10:00:00Z"},)"
         R"({"id":"malware-distribution","name":"Malware distribution","version":7,"updated_at":"2024-05-02T11:30:00Z"}],)"
         R"("attributes":{"asn":64496,"as_name":"EXAMPLE-NET","country":"NL","city":"Amsterdam","isp":"Example Hosting B.V.",)"
         R"("ports":[80,443,8080],"first_seen":"2024-04-28T08:12:55Z","last_seen":"2024-05-02T09:41:03Z","confidence":87.5},)"
         R"("contexts":[{"kind":"campaign","name":"Operation Example","tags":["apt","phishing"]},)"
         R"({"kind":"malware","name":"ExampleLoader","family":"loader","tags":["dropper","x86"]}],)"
         R"("related":[{"type":"domain","value":"cdn.bad-example.test","relation":"resolves_to"},)"
         R"({"type":"url","value":"http://cdn.bad-example.test/payload.bin","relation":"hosts"},)"
         R"({"type":"sha256","value":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","relation":"downloads"}],)"
         R"("score":{"value":92,"reasons":["seen in sinkhole traffic","listed by two partners"]},)"
         R"("created_at":"2024-04-28T08:12:55Z","updated_at":"2024-05-02T09:41:03Z","expires_at":"2024-08-02T09:41:03Z",)"
         R"("description":"Command and control server observed distributing a loader through phishing attachments."})";
}

// A function-local static is initialised once even when two benchmark threads arrive together;
// afterwards the threads only read it. The first call comes before the timed loop, which keeps
// parsing out of the rate. The parse result is dereferenced unchecked, so the fixture has to stay
// valid JSON.
const std::vector<json::Map>& Records() {
  static const std::vector<json::Map> records = [] {
    std::vector<json::Map> out;
    for (int i = 0; i < 64; ++i) out.push_back(*json::Parse(IndicatorJson(i))->AsMap());
    return out;
  }();
  return records;
}

// The rules stay separate programs because the filter loop joins them itself. Only type is
// declared in the environment; zone and feeds are used without a declared kind.
const std::vector<Program>& FilterRules() {
  static const std::vector<Program> rules = [] {
    CompileOptions options;
    options.env = {{"type", Kind::String}};
    options.expect = Kind::Bool;
    std::vector<Program> out;
    for (const char* rule :
         {R"(type == "ipv4")", R"(zone in ["MALICIOUS", "SUSPICIOUS"])", "len(feeds) > 0"}) {
      out.push_back(*Compile(rule, options));
    }
    return out;
  }();
  return rules;
}

void BM_FilterThreeRules(benchmark::State& state) {
  const auto& records = Records();
  const auto& rules = FilterRules();
  std::size_t i = 0;
  std::int64_t kept = 0;
  for (auto _ : state) {
    // Each thread has its own i starting at 0, so record 64 wraps round to record 0.
    const json::Map& record = records[i++ % records.size()];
    bool match = true;
    for (const Program& rule : rules) {
      auto ok = rule.RunBool(record);
      // A rule that fails to evaluate counts as no match, just like one that returns false. Either
      // ends the loop early: record 3 is a url and stops at the first rule, record 4 is ipv4 but
      // CLEAN and stops at the second.
      if (!ok || !*ok) {
        match = false;
        break;
      }
    }
    kept += match;
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
  // Shows the share of records that pass, as a check that the rules really select. A record passes
  // unless i % 4 is 3 or i % 5 is 4, which leaves 39 of 64, so the figure settles near 0.61.
  state.counters["kept"] =
      benchmark::Counter(static_cast<double>(kept), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FilterThreeRules)->Threads(1)->Threads(2);

/// The same three checks in plain C++: the floor any interpreter is measured against.
void BM_HandWrittenBaseline(benchmark::State& state) {
  const auto& records = Records();
  std::size_t i = 0;
  for (auto _ : state) {
    const json::Map& record = records[i++ % records.size()];
    const json::Value* type = record.Find("type");
    const json::Value* zone = record.Find("zone");
    const json::Value* feeds = record.Find("feeds");
    // Every pointer is tested before it is dereferenced, so a missing field or one of another type
    // means no match. The three lookups above run for each record, even when type already decides
    // the result.
    const bool match = type && type->AsString() && *type->AsString() == "ipv4" && zone &&
                       zone->AsString() &&
                       (*zone->AsString() == "MALICIOUS" || *zone->AsString() == "SUSPICIOUS") &&
                       feeds && feeds->AsList() && !feeds->AsList()->empty();
    benchmark::DoNotOptimize(match);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandWrittenBaseline);

/// A mapper-style rule whose computed result is returned as a record value.
void BM_MapperRule(benchmark::State& state) {
  const auto& records = Records();
  // Compiled before the loop, so only evaluation and building the result are timed.
  const Program rule = *Compile(R"(join(map(feeds, .id), ",") + "|" + upper(attributes.country))");
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = rule.Run(records[i++ % records.size()]);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapperRule);

// The compiled result is destroyed at the end of each iteration, so the time covers freeing it as
// well as compiling.
void BM_Compile(benchmark::State& state) {
  for (auto _ : state) {
    auto p =
        Compile(R"(any(feeds, .id startsWith "botnet") and zone in ["MALICIOUS", "SUSPICIOUS"])");
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_Compile);

/// Keeps the single-thread rates so the ratio to the baseline can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      // The function name carries no thread count, so without the threads test the two-thread
      // filter run would overwrite the single-thread rate. BM_Compile sets no item count and
      // therefore has no rate to store.
      if (it != run.counters.end() && run.threads == 1)
        rates_[run.run_name.function_name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio() const {
    const auto filter = rates_.find("BM_FilterThreeRules");
    const auto baseline = rates_.find("BM_HandWrittenBaseline");
    // A benchmark filter on the command line can leave out either run; then no ratio is printed.
    if (filter == rates_.end() || baseline == rates_.end()) return;
    // The baseline is divided by the filter, so 50 million against 2 million records per second
    // prints 25.00x.
    std::printf(
        "filter of three rules: %.0f records/s per thread, %.2fx slower than hand-written C++\n",
        filter->second.value, baseline->second.value / filter->second.value);
  }

 private:
  std::map<std::string, benchmark::Counter> rates_;
};

}  // namespace
}  // namespace agent::expr

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  agent::expr::RatioReporter reporter;
  // The reporter's rates are filled during this call, so PrintRatio has to come after it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
