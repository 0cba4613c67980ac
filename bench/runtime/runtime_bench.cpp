// Records per second through generator -> filter -> filter -> counting sink, with batches of 100
// record maps of about 1.5 KB each, and the peak resident memory of the process.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string>

#include "json/json.h"
#include "runtime/runtime.h"

namespace agent::runtime {
namespace {

using Records = std::vector<json::Value>;
// One iteration moves 400 batches of 100, so the sink has to count 40,000 records before that
// iteration can end.
constexpr int kBatchSize = 100;
constexpr int kBatches = 400;

// The 14 attributes of 70 characters each give 980 bytes, most of the record's size. The address
// takes its last two parts from i, so 300 gives 10.0.1.44. The update time is a double, which
// still holds whole numbers near 1.7e15 exactly because they lie below 2^53.
json::Value IndicatorRecord(int i) {
  json::Map map;
  map.Set("id", json::Value(fmt::format("6f1c2a9e-4b7d-4c1e-9a3f-{:012d}", i)));
  map.Set("type", json::Value("ipv4"));
  map.Set("value", json::Value(fmt::format("10.0.{}.{}", i / 256 % 256, i % 256)));
  map.Set("zone", json::Value("red"));
  map.Set("updated_at", json::Value(1700000000000000.0 + i));
  json::List feeds;
  for (int f = 0; f < 6; ++f) feeds.push_back(json::Value(fmt::format("feed-number-{}", f)));
  map.Set("feeds", json::Value(std::move(feeds)));
  for (int k = 0; k < 14; ++k) {
    map.Set(fmt::format("attribute_{:02d}", k),
            json::Value(std::string(70, static_cast<char>('a' + k))));
  }
  return json::Value(std::move(map));
}

struct BenchInput : config::GeneratorCfg {
  std::string_view TypeName() const override { return "bench.Input"; }
};
struct BenchTransform : config::TransformCfg {
  std::string_view TypeName() const override { return "bench.Transform"; }
};
struct BenchSink : config::SinkCfg {
  std::string_view TypeName() const override { return "bench.Sink"; }
};

/// Counts the records that reached the sink and wakes whoever waits for a total.
struct Counter {
  // Guards records, which sink threads add to while the benchmark thread resets and reads it.
  std::mutex mu;
  std::condition_variable cv;
  long records = 0;
};

class RepeatGenerator final : public GeneratorComponent {
 public:
  explicit RepeatGenerator(Payload batch) : batch_(std::move(batch)) {}
  Status Init(const config::GeneratorCfg&) override { return {}; }
  void Generate(const Context& ctx, Queue& out) override {
    // Sends the same payload each time, so building records costs nothing inside the timed loop.
    for (int i = 0; i < kBatches; ++i) out.Send(batch_);
    ctx.Wait();
  }

 private:
  Payload batch_;
};

class CountingSink final : public SinkComponent {
 public:
  explicit CountingSink(std::shared_ptr<Counter> counter) : counter_(std::move(counter)) {}
  Status Init(const config::SinkCfg&) override { return {}; }
  Status Sink(Payload value) override {
    const auto* records = value.Get<Records>();
    {
      std::lock_guard lock(counter_->mu);
      // A payload that holds no Records adds 0, so it brings the waiting benchmark no nearer to
      // its total.
      counter_->records += records ? static_cast<long>(records->size()) : 0;
    }
    // Notifies after the lock is released, so the woken thread can take the mutex at once.
    counter_->cv.notify_all();
    return {};
  }

 private:
  std::shared_ptr<Counter> counter_;
};

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The text after the six-character prefix starts with blanks, which stol skips, and it stops
    // at the unit. Without such a line the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_PassThroughPipeline(benchmark::State& state) {
  const auto threads = static_cast<std::uint64_t>(state.range(0));
  Records batch;
  for (int i = 0; i < kBatchSize; ++i) batch.push_back(IndicatorRecord(i));
  // Measured here because the next statement moves the batch away.
  state.counters["record_bytes"] = static_cast<double>(json::Encode(batch.front()).size());
  const Payload shared = Payload::Make(std::move(batch));

  auto counter = std::make_shared<Counter>();
  ComponentRegistry registry = NewRegistryWithBuiltins();
  // Both factories capture locals by reference, so shared and counter must outlive every runtime
  // built from this registry. Each runtime lives for one loop iteration, which keeps to that.
  registry.RegisterGenerator("repeat", [&]() -> Result<std::unique_ptr<GeneratorComponent>> {
    return std::make_unique<RepeatGenerator>(shared);
  });
  registry.RegisterSink("count", [&]() -> Result<std::unique_ptr<SinkComponent>> {
    return std::make_unique<CountingSink>(counter);
  });

  config::Root root;
  root.settings.logger.enableConsole = false;
  root.settings.gracefulShutdownDelay = config::Duration{0, "s"};
  auto g = std::make_shared<BenchInput>();
  g->name = "g";
  g->sourceName = "repeat";
  g->outputBufferSize = 10;
  auto t1 = std::make_shared<BenchTransform>(), t2 = std::make_shared<BenchTransform>();
  t1->name = "t1";
  t2->name = "t2";
  t1->sourceName = t2->sourceName = "filter";
  // Stages are linked by name: g feeds t1, t1 feeds t2 and t2 feeds s.
  t1->inputs = {"g"};
  t2->inputs = {"t1"};
  t1->threads = t2->threads = threads;
  t1->outputBufferSize = t2->outputBufferSize = 10;
  auto s = std::make_shared<BenchSink>();
  s->name = "s";
  s->sourceName = "count";
  s->inputs = {"t2"};
  s->threads = threads;
  root.pipelines.push_back(config::PipelineCfg{"bench", {g}, {t1, t2}, {s}});

  metrics::Registry metrics;
  long total = 0;
  for (auto _ : state) {
    {
      // Reset before the runtime starts. Done later, it could wipe out records already counted,
      // and the wait below would never see its total.
      std::lock_guard lock(counter->mu);
      counter->records = 0;
    }
    auto runtime = Runtime::Create(root, registry, RuntimeOptions{.metrics_registry = &metrics});
    if (!runtime) {
      state.SkipWithError(runtime.error().what());
      return;
    }
    // Serve runs on its own thread because this one has to wait for the count and then call
    // Shutdown. The get() below joins it before the runtime is destroyed.
    auto served = std::async(std::launch::async, [&] { return (*runtime)->Serve(Context()); });
    {
      std::unique_lock lock(counter->mu);
      // The predicate is checked under the lock before sleeping, so a total reached earlier is not
      // missed. It wants exactly 40,000, so both filters must pass every record.
      counter->cv.wait(lock, [&] { return counter->records == long{kBatches} * kBatchSize; });
    }
    (void)(*runtime)->Shutdown(Context());
    (void)served.get();
    total += long{kBatches} * kBatchSize;
  }
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  // The peak covers the whole process so far, so a later run also shows the peak of earlier ones.
  state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKiB()) / 1024.0;
}
// The work happens on other threads, so rates must use wall time, not this thread's CPU time.
BENCHMARK(BM_PassThroughPipeline)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace agent::runtime

BENCHMARK_MAIN();
