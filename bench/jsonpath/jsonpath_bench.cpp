// Records per second per thread for the mapper's JSONPath step: five keys extracted from
// indicator records of about 1.5 KB, against the same five lookups written by hand.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "jsonpath/jsonpath.h"

namespace agent::jsonpath {
namespace {

// Times the extraction of five mapper keys from prepared records, beside a hand-written version
// that builds the same kind of output map, a run that only selects, and the compilation of a
// filter path. Records and queries are built once on first use and then shared read-only by the
// benchmark threads. The reporter stores each rate under the full benchmark name, and main pairs
// extraction with baseline by thread count once everything has run.
std::string IndicatorJson(int i) {
  // Literal braces are doubled because this is a format string; the single ones take the four
  // arguments at the end. For i = 7 the id ends in 000000000007, the type is ipv4, the last part
  // of the address is 7 and x is 7; i = 6 gives a url because it divides by 3.
  return fmt::format(
      R"({{"id":"8d3c2b1a-4e5f-4a6b-9c7d-{:012}","type":"{}","value":"198.51.100.{}",)"
      R"("zone":"MALICIOUS","updated_at":"2024-05-02T09:41:03Z","expires_at":"2024-08-02T09:41:03Z",)"
      R"("feeds":[{{"id":"botnet-cnc","name":"Botnet C&C","version":3,"updated_at":"2024-05-01T10:00:00Z"}},)"
      R"({{"id":"malware-distribution","name":"Malware distribution","version":7}},)"
      R"({{"id":"phishing","name":"Phishing","version":2}}],)"
      R"("attributes":{{"x":{},"asn":64496,"as_name":"EXAMPLE-NET","country":"NL","city":"Amsterdam",)"
      R"("isp":"Example Hosting B.V.","ports":[80,443,8080],"first_seen":"2024-04-28T08:12:55Z",)"
      R"("last_seen":"2024-05-02T09:41:03Z","confidence":87.5}},)"
      R"("contexts":[{{"kind":"campaign","name":"Operation Example","tags":["apt","phishing"]}},)"
      R"({{"kind":"malware","name":"ExampleLoader","family":"loader","tags":["dropper","x86"]}}],)"
      R"("related":[{{"type":"domain","value":"cdn.bad-example.test","relation":"resolves_to"}},)"
      R"({{"type":"url","value":"http://cdn.bad-example.test/payload.bin","relation":"hosts"}},)"
      R"({{"type":"sha256","value":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}}],)"
      R"("score":{{"value":92,"reasons":["seen in sinkhole traffic","listed by two partners"]}},)"
      R"("description":"Command and control server observed distributing a loader through )"
      R"(phishing attachments to finance departments; the loader fetches a second stage from )"
      R"(a content delivery host and reports to the server over HTTPS every ten minutes.",)"
      R"("comments":["confirmed by two partners","still active at the last check"]}})",
      i, i % 3 == 0 ? "url" : "ipv4", i % 256, i);
}

// Keeps whole values rather than maps, since a query starts from the root value. Parsing happens
// once, before the timed loop of the first benchmark to ask, and the unchecked dereference
// requires the fixture to be valid JSON.
const std::vector<json::Value>& Records() {
  static const std::vector<json::Value> records = [] {
    std::vector<json::Value> out;
    for (int i = 0; i < 64; ++i) out.push_back(*json::Parse(IndicatorJson(i)));
    return out;
  }();
  return records;
}

// Output key and path, as a mapper configuration would hold them.
const std::vector<std::pair<std::string, Query>>& MapperPaths() {
  // The queries are compiled once and kept in listed order, so the timed loops pay only for
  // evaluation. A path that does not compile has no error handling here, so each one added must be
  // valid.
  static const std::vector<std::pair<std::string, Query>> paths = [] {
    std::vector<std::pair<std::string, Query>> out;
    for (const auto& [key, path] :
         std::initializer_list<std::pair<const char*, const char*>>{{"id", "$.id"},
                                                                    {"type", "$.type"},
                                                                    {"value", "$.value"},
                                                                    {"feeds", "$.feeds[*].name"},
                                                                    {"x", "$.attributes.x"}}) {
      out.emplace_back(key, *Compile(path));
    }
    return out;
  }();
  return paths;
}

void BM_ExtractFiveKeys(benchmark::State& state) {
  const auto& records = Records();
  const auto& paths = MapperPaths();
  std::size_t i = 0;
  for (auto _ : state) {
    const json::Value& record = records[i++ % records.size()];
    // A new map for every record, so building and freeing the output is part of the measured cost,
    // as it is in the baseline.
    json::Map out;
    for (const auto& [key, query] : paths) {
      // A path that yields nothing leaves its key out of the output instead of setting an empty
      // value.
      if (auto value = query.Extract(record)) out.Set(key, std::move(*value));
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  // The counter is summed over the threads and then divided by their number, so two threads still
  // report the size of one record, here record 0.
  state.counters["record_bytes"] = benchmark::Counter(static_cast<double>(IndicatorJson(0).size()),
                                                      benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ExtractFiveKeys)->Threads(1)->Threads(2);

/// The same five lookups and copies written by hand: the floor for any path evaluator.
void BM_HandWrittenBaseline(benchmark::State& state) {
  const auto& records = Records();
  std::size_t i = 0;
  for (auto _ : state) {
    const json::Value& record = records[i++ % records.size()];
    json::Map out;
    for (const char* key : {"id", "type", "value"}) {
      if (const json::Value* v = record.Find(key)) out.Set(key, *v);
    }
    // The list test comes before the dereference below, so a feeds value of another type is
    // skipped.
    if (const json::Value* feeds = record.Find("feeds"); feeds && feeds->IsList()) {
      json::List names;
      for (const json::Value& feed : *feeds->AsList()) {
        if (const json::Value* name = feed.Find("name")) names.push_back(*name);
      }
      // A single name is stored bare, several as a list, and none leaves the key unset. These
      // records have three feeds, so the list branch is the one that runs.
      if (names.size() == 1) {
        out.Set("feeds", std::move(names.front()));
      } else if (!names.empty()) {
        out.Set("feeds", json::Value(std::move(names)));
      }
    }
    // The nested lookup needs its own null test at both levels, matching a path that finds
    // nothing.
    if (const json::Value* attributes = record.Find("attributes")) {
      if (const json::Value* x = attributes->Find("x")) out.Set("x", *x);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
// Uses the same thread counts as BM_ExtractFiveKeys, because main looks up a baseline for each of
// them.
BENCHMARK(BM_HandWrittenBaseline)->Threads(1)->Threads(2);

/// Selection alone, without copying values out: what a caller pays when it only reads.
void BM_SelectFiveKeys(benchmark::State& state) {
  const auto& records = Records();
  const auto& paths = MapperPaths();
  std::size_t i = 0;
  for (auto _ : state) {
    const json::Value& record = records[i++ % records.size()];
    std::size_t found = 0;
    // Adding up the sizes gives the compiler a result it must keep. One match each for id, type,
    // value and x plus three feed names makes 7 per record.
    for (const auto& entry : paths) found += entry.second.Select(record).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectFiveKeys)->Threads(1);

// Covers parsing and building a path with a filter, a comparison and a function call. The query is
// never run on a record, and its destruction falls inside the timing.
void BM_CompileFilterPath(benchmark::State& state) {
  for (auto _ : state) {
    auto query = Compile("$.feeds[?@.version >= 3 && match(@.id, 'botnet-.*')].name");
    benchmark::DoNotOptimize(query);
  }
}
BENCHMARK(BM_CompileFilterPath);

// Prints each run as usual and keeps its rate, so the ratio to the baseline can follow.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      // The full name includes the thread suffix, for example BM_ExtractFiveKeys/threads:2, so
      // runs with different thread counts do not overwrite each other. Benchmarks that set no item
      // count are not stored.
      if (rate != run.counters.end()) rates_[run.benchmark_name()] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const std::string& name, const std::string& baseline) const {
    const auto a = rates_.find(name);
    const auto b = rates_.find(baseline);
    // Prints nothing when either run was filtered out, and the zero test keeps the division below
    // defined.
    if (a == rates_.end() || b == rates_.end() || b->second == 0) return;
    // This is a fraction of the baseline, not a slowdown: 1 million against 4 million records per
    // second prints 0.25.
    std::printf("%s: %.0f records/s per thread, %.2f of %s\n", name.c_str(), a->second,
                a->second / b->second, baseline.c_str());
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace
}  // namespace agent::jsonpath

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever is left is a mistake and ends
  // the program before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  agent::jsonpath::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These suffixes must match the Threads() registrations of both benchmarks; one without a stored
  // rate is silently skipped.
  for (const char* threads : {"threads:1", "threads:2"}) {
    reporter.PrintRatio(std::string("BM_ExtractFiveKeys/") + threads,
                        std::string("BM_HandWrittenBaseline/") + threads);
  }
  benchmark::Shutdown();
  return 0;
}
