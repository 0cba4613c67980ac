// The MISP emulator under a delivery's load: each iteration is the CREATE exchanges of one new
// indicator (event, two tags created and attached, main and relation attribute), sent over one
// keep-alive connection per client thread. A sink that delivers 1,000 indicators a second makes
// about 7,000 such requests a second; the emulator must not be what limits it. Reports
// indicators/s and requests/s.

#include <atomic>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include "json/json.h"
#include "sandbox/server.h"

namespace agent::sandbox {
namespace {

constexpr int kRequestsPerIndicator = 7;

Sandbox* shared = nullptr;
std::atomic<std::uint64_t> sequence{0};

void StartShared(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  SandboxOptions options;
  options.data = DatasetOptions{1, 1, 1};
  shared = new Sandbox(options);
  if (!shared->Start()) std::abort();
}

void StopShared(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  delete shared;
  shared = nullptr;
}

bool Ok(const httplib::Result& res) { return res && res->status == 200; }

void BM_MispCreateSequence(benchmark::State& state) {
  httplib::Client client("127.0.0.1", shared->port());
  client.set_keep_alive(true);
  // As libcurl does: without it a body written after its headers waits for a delayed ACK.
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{"Accept", "application/json"}};
  const char* json = "application/json";
  for (auto _ : state) {
    const std::uint64_t n = sequence.fetch_add(1);
    const std::string uuid = fmt::format("00000000-0000-4000-8000-{:012x}", n);
    const auto event = client.Post(
        "/events/add", headers,
        fmt::format(R"({{"id":"","uuid":"{}","info":"ipv4 indicator","threat_level_id":"1"}})",
                    uuid),
        json);
    bool ok = Ok(event);
    std::string event_id;
    if (ok) {
      const Result<json::Value> answer = json::Parse(event->body);
      const json::Value* id = answer ? answer->Find("Event")->Find("id") : nullptr;
      ok = id != nullptr && id->IsString();
      if (ok) event_id = *id->AsString();
    }
    for (const char* tag : {"feed=Alpha", "actor=APT28"}) {
      const auto created =
          client.Post("/tags/add", headers, fmt::format(R"({{"id":"","name":"{}"}})", tag), json);
      ok = ok && Ok(created);
    }
    for (const char* tag_id : {"1", "2"}) {
      ok = ok && Ok(client.Post("/events/addTag/" + event_id + "/" + tag_id, headers, "", json));
    }
    ok = ok && Ok(client.Post("/attributes/add/" + uuid, headers,
                              fmt::format(R"({{"event_id":"{0}","object_relation":"{0}",)"
                                          R"("type":"ip-src","value":"198.51.100.{1}",)"
                                          R"("uuid":"{0}","first_seen":"2024-05-01T10:00:00Z"}})",
                                          uuid, n % 250),
                              json));
    ok = ok && Ok(client.Post("/attributes/add/" + uuid, headers,
                              fmt::format(R"({{"event_id":"{0}","object_relation":"rel-{1}",)"
                                          R"("type":"domain","value":"c2-{1}.example"}})",
                                          uuid, n),
                              json));
    if (!ok) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  state.counters["indicators/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["requests/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRequestsPerIndicator), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MispCreateSequence)
    ->Setup(StartShared)
    ->Teardown(StopShared)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace agent::sandbox

BENCHMARK_MAIN();
