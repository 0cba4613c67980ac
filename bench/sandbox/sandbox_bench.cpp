// Pages of 1000 indicators: written in memory, and fetched over loopback HTTP. The target is at
// least a few hundred pages a second, so the sandbox never limits an agent that stores about
// 20,000 rows a second. Each result reports pages/s and the bytes written.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "sandbox/indicators.h"
#include "sandbox/server.h"

namespace agent::sandbox {
namespace {

constexpr std::uint32_t kIndicators = 100'000;

void BM_WritePage(benchmark::State& state) {
  const IndicatorStore store(1, kIndicators, {{"f", "Feed"}});
  FeedsQuery query;
  query.limit = 1000;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::string page = store.Page(query);
    bytes += static_cast<std::int64_t>(page.size());
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(bytes);
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond);

void BM_FetchPagesOverHttp(benchmark::State& state) {
  SandboxOptions options;
  options.data = DatasetOptions{1, kIndicators, 10};
  Sandbox sandbox(options);
  const Result<int> port = sandbox.Start();
  if (!port) {
    state.SkipWithError(port.error().message().c_str());
    return;
  }
  httplib::Client client("127.0.0.1", *port);
  client.set_keep_alive(true);
  std::string cursor = "1970-01-01T00:00:00Z";
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto res = client.Get("/api/v2/feeds?limit=1000&updated_at=" + cursor);
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += static_cast<std::int64_t>(res->body.size());
    // Next cursor: the last object's update time, found without parsing the page.
    const auto at = res->body.rfind("\"updated_at\":\"");
    if (at == std::string::npos) {
      cursor = "1970-01-01T00:00:00Z";  // walked to the end: start again
    } else {
      cursor = res->body.substr(at + 14, 27);
    }
  }
  state.SetBytesProcessed(bytes);
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FetchPagesOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace agent::sandbox

BENCHMARK_MAIN();
