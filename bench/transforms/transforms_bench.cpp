// Records per second per thread through FilterTransform (three rules) and MapperTransform (five
// JSONPath keys, two rules, one flattened key) on batches of 100 indicator records of about
// 1.5 KB, each against the same work written by hand in C++ on the same records.
//
// Every batch is a fresh copy handed over whole, as the runtime hands a transform its own copy;
// making that copy is left out of the timing.
//
// BM_FlattenLongList: Flatten over one list of 1,000 to 100,000 elements.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "components/transforms/filter/filter_transform.h"
#include "components/transforms/mapper/mapper_transform.h"
#include "components/transforms/record_batch.h"
#include "config/shared_records.h"
#include "json/json.h"
#include "message/message.h"
#include "tools/flatter/flatter.h"

namespace agent::components {
namespace {

constexpr std::size_t kBatchSize = 100;

std::string IndicatorJson(int i) {
  const std::string n = std::to_string(i);
  return R"({"id":"7d2e4b1a-0c3f-4e5d-8a9b-)" + std::string(12 - n.size(), '0') + n +
         R"(","type":")" + (i % 4 == 3 ? "domain" : "ipv4") + R"(","value":"198.51.100.)" +
         std::to_string(i % 256) + R"(","zone":")" + (i % 5 == 4 ? "CLEAN" : "MALICIOUS") +
         R"(","feeds":)" +
         (i % 10 == 9 ? "[]"
                      : R"([{"id":"botnet-cnc","name":"Botnet C&C","version":3},)"
                        R"({"id":"phishing","name":"Phishing","version":5}])") +
         R"(,"geo":{"country":"NL","city":"Amsterdam","asn":64496,"as_name":"EXAMPLE-NET"},)"
         R"("attributes":{"isp":"Example Hosting B.V.","ports":[80,443,8080],)"
         R"("first_seen":"2024-04-28T08:12:55Z","last_seen":"2024-05-02T09:41:03Z","confidence":87.5},)"
         R"("contexts":[{"kind":"campaign","name":"Operation Example","tags":["apt","phishing"]},)"
         R"({"kind":"malware","name":"ExampleLoader","family":"loader","tags":["dropper","x86"]}],)"
         R"("related":[{"type":"domain","value":"cdn.bad-example.test","relation":"resolves_to"},)"
         R"({"type":"url","value":"http://cdn.bad-example.test/payload.bin","relation":"hosts"},)"
         R"({"type":"sha256","value":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08","relation":"downloads"}],)"
         R"("score":{"value":92,"reasons":["seen in sinkhole traffic","listed by two partners"]},)"
         R"("created_at":"2024-04-28T08:12:55Z","updated_at":"2024-05-02T09:41:03Z",)"
         R"("description":"Command and control server observed distributing a loader through phishing attachments."})";
}

const Records& Batch() {
  static const Records batch = [] {
    Records out;
    for (int i = 0; i < static_cast<int>(kBatchSize); ++i)
      out.push_back(*json::Parse(IndicatorJson(i)));
    return out;
  }();
  return batch;
}

/// Hands the transform a fresh envelope holding the only reference to its own copy of the batch
/// and releases the previous result, both outside the timing: copying and freeing batches is the
/// runtime's work, not the transform's.
runtime::Payload FreshEnvelope(benchmark::State& state, const message::QueuePtr& queue,
                               runtime::Payload& previous) {
  state.PauseTiming();
  previous = runtime::Payload();
  runtime::Payload envelope = message::Message::New(runtime::Payload::Make(Batch()), queue, queue);
  state.ResumeTiming();
  return envelope;
}

std::size_t BatchSize(const runtime::Payload& envelope) {
  return envelope.Get<message::Message>()->Data().Get<Records>()->size();
}

void Report(benchmark::State& state, std::size_t out_records) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatchSize));
  state.counters["out_per_batch"] =
      benchmark::Counter(static_cast<double>(out_records), benchmark::Counter::kAvgIterations);
}

const std::unique_ptr<FilterTransform>& Filter() {
  static const auto filter = [] {
    components::FilterCfg config;
    config.name = "bench";
    config.filters = {R"(type == "ipv4")", R"(zone in ["MALICIOUS", "SUSPICIOUS"])",
                      "len(feeds) > 0"};
    auto out = std::make_unique<FilterTransform>();
    (void)out->Init(config);
    return out;
  }();
  return filter;
}

const std::unique_ptr<MapperTransform>& Mapper() {
  static const auto mapper = [] {
    components::MapperCfg config;
    config.name = "bench";
    config.jsonpath = {{"ip", "$.value"},
                       {"kind", "$.type"},
                       {"zone", "$.zone"},
                       {"first_feed", "$.feeds[0].id"},
                       {"score", "$.score.value"}};
    config.rules = {{"feed_count", "len(feeds)"}, {"malicious", R"(zone == "MALICIOUS")"}};
    config.flattens = {"geo"};
    auto out = std::make_unique<MapperTransform>();
    (void)out->Init(config);
    return out;
  }();
  return mapper;
}

void BM_FilterTransform(benchmark::State& state) {
  const auto& filter = Filter();
  const auto queue = std::make_shared<runtime::Queue>(1);
  std::size_t out = 0;
  runtime::Payload result;
  for (auto _ : state) {
    result = filter->Transform(FreshEnvelope(state, queue, result));
    out += BatchSize(result);
  }
  Report(state, out);
}
BENCHMARK(BM_FilterTransform)->Threads(1)->Threads(2);

/// The same three checks written by hand, keeping records the same way.
void BM_FilterByHand(benchmark::State& state) {
  std::size_t out = 0;
  Records records;
  for (auto _ : state) {
    state.PauseTiming();
    records = Batch();
    state.ResumeTiming();
    std::erase_if(records, [](const json::Value& record) {
      const json::Value* type = record.Find("type");
      const json::Value* zone = record.Find("zone");
      const json::Value* feeds = record.Find("feeds");
      return !(type && type->AsString() && *type->AsString() == "ipv4" && zone &&
               zone->AsString() &&
               (*zone->AsString() == "MALICIOUS" || *zone->AsString() == "SUSPICIOUS") && feeds &&
               feeds->AsList() && !feeds->AsList()->empty());
    });
    out += records.size();
    benchmark::DoNotOptimize(records);
  }
  Report(state, out);
}
BENCHMARK(BM_FilterByHand);

void BM_MapperTransform(benchmark::State& state) {
  const auto& mapper = Mapper();
  const auto queue = std::make_shared<runtime::Queue>(1);
  std::size_t out = 0;
  runtime::Payload result;
  for (auto _ : state) {
    result = mapper->Transform(FreshEnvelope(state, queue, result));
    out += BatchSize(result);
  }
  Report(state, out);
}
BENCHMARK(BM_MapperTransform)->Threads(1)->Threads(2);

/// The same output records built by hand from direct lookups.
void BM_MapperByHand(benchmark::State& state) {
  std::size_t out = 0;
  const auto copy = [](json::Map& to, const char* key, const json::Value* value) {
    if (value != nullptr) to.Set(key, *value);
  };
  Records records;
  for (auto _ : state) {
    state.PauseTiming();
    records = Batch();
    state.ResumeTiming();
    for (json::Value& record : records) {
      json::Map mapped;
      copy(mapped, "ip", record.Find("value"));
      copy(mapped, "kind", record.Find("type"));
      copy(mapped, "zone", record.Find("zone"));
      const json::Value* feeds = record.Find("feeds");
      if (feeds && feeds->AsList() && !feeds->AsList()->empty())
        copy(mapped, "first_feed", feeds->AsList()->front().Find("id"));
      if (const json::Value* score = record.Find("score"))
        copy(mapped, "score", score->Find("value"));
      mapped.Set("feed_count", static_cast<double>(feeds->AsList()->size()));
      mapped.Set("malicious", *record.Find("zone")->AsString() == "MALICIOUS");
      const json::Value flat = flatter::Flatten(*record.Find("geo"), "geo");
      for (const auto& entry : *flat.AsMap()) mapped.Set(entry.key, entry.value);
      record = json::Value(std::move(mapped));
    }
    out += records.size();
    benchmark::DoNotOptimize(records);
  }
  Report(state, out);
}
BENCHMARK(BM_MapperByHand);

// Flattening one list of n numbers: the cost per element must not grow with n (the fitted
// complexity is printed; O(N) or O(NlgN) is right, O(N^2) is the fault this guards against).
void BM_FlattenLongList(benchmark::State& state) {
  json::List list;
  for (std::int64_t i = 0; i < state.range(0); ++i) list.emplace_back(static_cast<double>(i));
  const json::Value value(std::move(list));
  for (auto _ : state) benchmark::DoNotOptimize(flatter::Flatten(value, "l"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlattenLongList)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace agent::components

BENCHMARK_MAIN();
