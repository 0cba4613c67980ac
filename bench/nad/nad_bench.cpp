// NAD delivery throughput: the built agent replays indicators stored in its database into one
// reputation list of the built sandbox's NAD emulator, FeedsDBGenerator -> NADSink, in batches of
// 100, with 1 and then 4 sink threads. Both run as processes of their own; the CPU time each
// spends while the list fills (utime + stime from /proc) shows whose work the delivery is.
//
// Each run stores the indicators once (about 1.5 KB bodies, unique IPv4 values; one in ten a
// deletion, the rest creations and updates) and gives every thread count a fresh copy of that
// database, a fresh list and a fresh agent. The clock starts once the first batch has moved the
// target's cursor (so the agent's start-up and the Pkl evaluation are left out) and stops when
// the cursor reaches the newest indicator. The generator keeps up to four batches out, so up to
// four sink threads have work.
//
// Usage: bench_nad [indicators] [runs]   (default 200000 3)

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "domain/uuid.h"
#include "json/json.h"
#include "support/machine.h"
#include "support/process.h"
#include "support/stored_feeds.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Process;

constexpr const char* kTarget = "nad_bench";
constexpr const char* kListKey = "bench-list";

const char* Action(std::size_t i) {
  if (i % 10 == 9) return "DELETE";
  return i % 3 == 1 ? "UPDATE" : "CREATE";
}

/// An indicator body shaped like the platform's, about 1.5 KB, with a unique IPv4 value.
std::string Body(std::size_t i, const std::string& id, std::mt19937_64& rng) {
  std::string words;
  for (int w = 0; w < 120; ++w) words += fmt::format("w{} ", rng() % 10000);
  return fmt::format(
      R"({{"id":"{}","action":"{}","type":"IPV4","value":"10.{}.{}.{}","zone":"MALICIOUS",)"
      R"("updated_at":"2026-01-01T00:00:00.{:06}Z","created_at":"2025-12-01T00:00:00Z",)"
      R"("description":"{}","portal_url":"https://tip.example/indicators/{}",)"
      R"("feeds":[{{"id":"f{}","name":"Botnets"}}],"categories":["c{}"],)"
      R"("attributes":{{"confidence":{},"severity":"high","tlp":"amber","tags":["t{}"]}},)"
      R"("related_objects":[{{"id":"r{}","type":"domain","value":"d{}.example"}}]}})",
      id, Action(i), i >> 16 & 255, i >> 8 & 255, i & 255, i % 1000000, words, id, rng() % 50,
      rng() % 20, rng() % 100, rng() % 30, rng() % 1000, rng() % 1000);
}

std::string Config(int port, int threads) {
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
  new {{
    name = "nad"
    inputs {{ new agent.FeedsDBGenerator {{ name = "{}"; schedule {{ interval = 1.h }} }} }}
    sinks {{
      new agent.NADSink {{
        name = "nad"
        inputs {{ "{}" }}
        threads = {}
        server {{ address = "http://127.0.0.1:{}"; retries = 0 }}
        color = "red"
        type = "ip"
        externalKey = "{}"
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)",
                     kTarget, kTarget, threads, port, kListKey);
}

struct Figures {
  double rate = 0;
  double seconds = 0;
  double agent_cpu = 0;
  double sandbox_cpu = 0;
  std::int64_t list_size = -1;
};

/// One delivery of the stored indicators in `db_template` with `threads` sink threads.
Figures Deliver(const fs::path& dir, const fs::path& db_template, pid_t sandbox_pid,
                httplib::Client& control, int port, int threads) {
  fs::remove_all(dir);
  fs::create_directories(dir / "workdir/db");
  fs::copy_file(db_template, dir / "workdir/db/db.sqlite");
  std::ofstream(dir / "nad.pkl") << Config(port, threads);
  if (!control.Post("/_control/nad/reset")) throw std::runtime_error("reset the NAD emulator");

  const std::string path = std::string(AGENT_SOURCE_DIR) + "/.tools/bin:" + getenv("PATH");
  Process agent({.args = {std::string(AGENT_BINARY_DIR) + "/bin/agent", "-c", "nad.pkl"},
                 .cwd = dir,
                 .extra_env = {"PATH=" + path}});
  bench::DatabaseWatch watch(dir / "workdir/db/db.sqlite");
  const std::int64_t newest = watch.Number("SELECT max(updated_at) FROM feeds");

  std::int64_t from = -1;
  while ((from = watch.Cursor(kTarget)) <= 0) {
    if (agent.Wait(std::chrono::milliseconds(0))) throw std::runtime_error(agent.Stderr());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto start = Clock::now();
  const double agent_start = bench::CpuSeconds(agent.pid());
  const double sandbox_start = bench::CpuSeconds(sandbox_pid);
  const std::int64_t measured =
      watch.Number(fmt::format("SELECT count(*) FROM feeds WHERE updated_at > {}", from));

  while (watch.Cursor(kTarget) < newest) {
    if (agent.Wait(std::chrono::milliseconds(0))) throw std::runtime_error(agent.Stderr());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.agent_cpu = bench::CpuSeconds(agent.pid()) - agent_start;
  f.sandbox_cpu = bench::CpuSeconds(sandbox_pid) - sandbox_start;
  f.rate = static_cast<double>(measured) / f.seconds;

  agent.Signal(SIGTERM);
  agent.Wait(std::chrono::seconds(30));
  if (auto lists = control.Get("/_control/nad/lists")) {
    auto parsed = json::Parse(lists->body);
    const json::Value* all = parsed ? parsed->Find("lists") : nullptr;
    if (all != nullptr && all->IsList() && all->AsList()->size() == 1) {
      f.list_size = static_cast<std::int64_t>(*(*all->AsList())[0].Find("items_count")->AsNumber());
    }
  }
  return f;
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 200'000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  std::size_t wanted = 0;
  for (std::size_t i = 0; i < rows; ++i) wanted += std::string_view(Action(i)) != "DELETE";

  std::string pattern = (fs::temp_directory_path() / "agent-nad-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;

  Process sandbox({.args = {std::string(AGENT_BINARY_DIR) + "/bin/sandbox", "--port", "0",
                            "--port-file", (dir / "port").string(), "--indicators", "10"},
                   .cwd = dir});
  if (!testing::WaitFor([&] { return testing::ReadFile(dir / "port").ends_with("\n"); })) {
    std::fprintf(stderr, "the sandbox did not start: %s\n", sandbox.Stderr().c_str());
    return 1;
  }
  const int port = std::atoi(testing::ReadFile(dir / "port").c_str());
  httplib::Client control("127.0.0.1", port);

  std::printf("%zu stored indicators (%zu to hold), batches of 100, load average %s\n", rows,
              wanted, bench::LoadAverage().c_str());
  std::printf("%4s %8s %14s %8s %10s %12s %12s %12s %10s\n", "run", "threads", "indicators/s",
              "wall s", "agent cpu", "agent cores", "sandbox cpu", "agent share", "list ok");
  for (int run = 1; run <= runs; ++run) {
    const fs::path db_template = dir / "template.sqlite";
    fs::remove(db_template);
    bench::PopulateWith(db_template, rows, Body);
    ::sync();  // the stored rows' write-back would otherwise fall into the first delivery
    // Alternate the order, so neither thread count always runs on a warmer machine.
    for (int threads : run % 2 == 1 ? std::vector<int>{1, 4} : std::vector<int>{4, 1}) {
      const Figures f = Deliver(dir / "agent", db_template, sandbox.pid(), control, port, threads);
      std::printf("%4d %8d %14.0f %8.2f %10.2f %12.2f %12.2f %11.0f%% %10s\n", run, threads, f.rate,
                  f.seconds, f.agent_cpu, f.agent_cpu / f.seconds, f.sandbox_cpu,
                  100 * f.agent_cpu / (f.agent_cpu + f.sandbox_cpu),
                  f.list_size == static_cast<std::int64_t>(wanted) ? "yes" : "NO");
      std::fflush(stdout);
    }
  }
  std::printf("load average after: %s\n", bench::LoadAverage().c_str());
  sandbox.Signal(SIGTERM);
  sandbox.Wait(std::chrono::seconds(20));
  fs::remove_all(dir);
  return 0;
}
