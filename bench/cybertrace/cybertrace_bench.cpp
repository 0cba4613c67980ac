// CyberTrace delivery throughput: the built agent replays stored indicators of about 1.5 KB into
// one supplier of the sandbox's CyberTrace emulator, each in a process of its own, batches of 100
// through a CyberTraceSink with 1 and then 4 threads. Prints indicators per second and the CPU
// time of the agent and of the emulator over the same window, with the machine's load average,
// run by run and as medians.
//
//   bench_cybertrace [indicators=200000] [runs=3]

#include <fmt/format.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/machine.h"
#include "support/process.h"
#include "support/stored_feeds.h"

namespace {

using namespace agent;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sandbox is started with this pair through --basic, and Config writes the same pair into the
// sink's BasicAuth, so both sides read it from here.
constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench-password";

/// A stored indicator body shaped like the platform's, about 1.5 KB, with a value of its own.
std::string Body(std::size_t i, const std::string& id, std::mt19937_64& rng) {
  // Zones cycle with i, and every fifth indicator is an UPDATE. The address takes the low 24 bits
  // of i, so values stay distinct up to 16,777,216 indicators: i = 70000 gives 10.1.17.112.
  static const char* kZones[] = {"MALICIOUS", "SUSPICIOUS", "CLEAN", "UNKNOWN"};
  std::string words;
  for (int w = 0; w < 110; ++w) words += fmt::format("w{} ", rng() % 10000);
  return fmt::format(
      R"({{"id":"{}","type":"IPV4","value":"10.{}.{}.{}","action":"{}","zone":"{}",)"
      R"("updated_at":"2026-01-01T00:00:00.{:06}Z","description":"{}",)"
      R"("portal_url":"https://tip.example/indicators/{}",)"
      R"("feeds":[{{"id":"f{}","name":"Botnets"}},{{"id":"f{}","name":"Phishing"}}],)"
      R"("attributes":{{"confidence":{},"severity":"high","tlp":"amber","tags":["t{}"]}}}})",
      id, i >> 16 & 255, i >> 8 & 255, i & 255, i % 5 == 0 ? "UPDATE" : "CREATE", kZones[i % 4],
      i % 1000000, words, id, rng() % 50, rng() % 50, rng() % 100, rng() % 30);
}

// Builds the pipeline file for one run. Doubled braces are fmt's escape for single ones. The
// sink's input has to match the generator's name, and the supplier has to stay "bench", because
// Held looks for that name.
std::string Config(int port, int threads) {
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
  new {{
    name = "bench"
    inputs {{ new agent.FeedsDBGenerator {{ name = "bench_replay"; schedule {{ interval = 1.h }} }} }}
    sinks {{
      new agent.CyberTraceSink {{
        name = "ct"
        inputs {{ "bench_replay" }}
        threads = {}
        server {{
          address = "http://127.0.0.1:{}"
          credentials = new agent.BasicAuth {{ username = "{}"; password = "{}" }}
        }}
        supplier = "bench"
        columns {{ "zone"; "type"; "feeds" }}
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)",
                     threads, port, kUser, kPassword);
}

// Measurements of one run: the CPU fields are seconds used within the window, not process totals,
// and the load is read as the window opens.
struct Figures {
  double rate = 0;
  double agent_cpu = 0;
  double emulator_cpu = 0;
  double seconds = 0;
  std::string load;

  // A fraction from 0 to 1: 3 s for the agent and 1 s for the emulator give 0.75, which main
  // prints as 75%.
  double AgentShare() const { return agent_cpu / (agent_cpu + emulator_cpu); }
};

/// Indicators the emulator's supplier "bench" holds; -1 before it exists.
long Held(httplib::Client& control) {
  const auto res = control.Get("/_control/cybertrace/suppliers");
  // A failed request reads the same as a missing supplier, so callers simply poll again.
  if (!res) return -1;
  auto parsed = json::Parse(res->body);
  if (!parsed || parsed->Find("suppliers") == nullptr) return -1;
  for (const json::Value& supplier : *parsed->Find("suppliers")->AsList()) {
    if (*supplier.Find("name")->AsString() == "bench") {
      return static_cast<long>(*supplier.Find("indicators_count")->AsNumber());
    }
  }
  return -1;
}

// Measures one delivery of the whole store by a fresh agent process. Whatever is in `dir` is
// deleted first, and `db` is copied rather than opened, so every run starts from the same
// database.
Figures Run(const fs::path& dir, const fs::path& db, int port, pid_t emulator, int threads,
            std::size_t indicators) {
  httplib::Client control("127.0.0.1", port);
  // The emulator outlives the runs; indicators left from the previous one would satisfy the
  // polling below before this agent had sent anything.
  control.Post("/_control/cybertrace/reset");
  fs::remove_all(dir);
  fs::create_directories(dir / "workdir/db");
  fs::copy_file(db, dir / "workdir/db/db.sqlite");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // agent starts.
  std::ofstream(dir / "bench.pkl") << Config(port, threads);

  const std::string path = std::string(AGENT_SOURCE_DIR) + "/.tools/bin:" + std::getenv("PATH");
  testing::Process agent({.args = {std::string(AGENT_BINARY_DIR) + "/bin/agent", "-c", "bench.pkl"},
                          .cwd = dir,
                          .extra_env = {"PATH=" + path}});
  // The window opens with the first indicators in the supplier, after the agent's start-up.
  long first = -1;
  while ((first = Held(control)) <= 0) {
    // A zero timeout only checks whether the agent has exited. Without this, an agent that died
    // early would leave the loop polling forever.
    if (agent.Wait(std::chrono::milliseconds(0))) {
      throw std::runtime_error("the agent stopped: " + agent.Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto start = Clock::now();
  const double agent_before = bench::CpuSeconds(agent.pid());
  const double emulator_before = bench::CpuSeconds(emulator);
  const std::string load = bench::LoadAverage();
  // The cast keeps the comparison signed: against an unsigned count, the -1 of a failed poll would
  // turn into a huge number and end the wait at once.
  while (Held(control) < static_cast<long>(indicators)) {
    if (agent.Wait(std::chrono::milliseconds(0))) {
      throw std::runtime_error("the agent stopped: " + agent.Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Figures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // CPU time is read while the agent is still running, before the signal below, so its shutdown is
  // not counted.
  figures.agent_cpu = bench::CpuSeconds(agent.pid()) - agent_before;
  figures.emulator_cpu = bench::CpuSeconds(emulator) - emulator_before;
  // Indicators already held when the window opened are left out: with 200,000 in total, 400 at the
  // start and 10 s, the rate is 19,960. If the first poll already sees them all, the rate is 0.
  figures.rate =
      static_cast<double>(indicators - static_cast<std::size_t>(first)) / figures.seconds;
  figures.load = load;
  agent.Signal(SIGTERM);
  agent.Wait(std::chrono::seconds(30));
  return figures;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper middle value, 3
// for {1, 2, 3, 4}. The list must not be empty, so main needs at least one run.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t indicators = argc > 1 ? std::stoul(argv[1]) : 200'000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;

  // mkdtemp replaces the X's in place, so the path is copied into `dir` only after the call.
  std::string pattern = (fs::temp_directory_path() / "agent-cybertrace-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  // Filled once, outside any measured window; Run copies this template for each run.
  bench::PopulateWith(dir / "template.sqlite", indicators, Body);

  fs::create_directories(dir / "sandbox");
  testing::Process sandbox({.args = {std::string(AGENT_BINARY_DIR) + "/bin/sandbox", "--port", "0",
                                     "--port-file", (dir / "sandbox/port").string(), "--indicators",
                                     "10", "--basic", std::string(kUser) + ":" + kPassword},
                            .cwd = dir / "sandbox"});
  // The port is picked at start-up and read from this file. Waiting for the trailing newline
  // avoids parsing a half-written number.
  if (!testing::WaitFor([&] { return testing::ReadFile(dir / "sandbox/port").ends_with("\n"); })) {
    std::fprintf(stderr, "the sandbox did not start: %s\n", sandbox.Stderr().c_str());
    return 1;
  }
  const int port = std::atoi(testing::ReadFile(dir / "sandbox/port").c_str());

  fmt::print("{} stored indicators, batches of 100, one supplier; {} runs each\n", indicators,
             runs);
  fmt::print("{:>7} {:>4} {:>13} {:>8} {:>10} {:>13} {:>12} {:>15}\n", "threads", "run",
             "indicators/s", "seconds", "agent CPU", "emulator CPU", "agent share",
             "load (1/5/15)");
  for (const int threads : {1, 4}) {
    std::vector<double> rates, shares, agent_cores;
    for (int run = 1; run <= runs; ++run) {
      const Figures f = Run(dir / fmt::format("run-{}-{}", threads, run), dir / "template.sqlite",
                            port, sandbox.pid(), threads, indicators);
      fmt::print("{:>7} {:>4} {:>13.0f} {:>8.2f} {:>9.2f}s {:>12.2f}s {:>11.0f}% {:>15}\n", threads,
                 run, f.rate, f.seconds, f.agent_cpu, f.emulator_cpu, 100 * f.AgentShare(), f.load);
      // Redirected output is buffered in blocks; flushing shows each run as soon as it ends.
      std::fflush(stdout);
      rates.push_back(f.rate);
      shares.push_back(f.AgentShare());
      agent_cores.push_back(f.agent_cpu / f.seconds);
    }
    // Each median is taken on its own, so the figures on this line may come from different runs.
    // Cores are CPU seconds over wall seconds: 15 s of CPU in a 10 s window is 1.5.
    fmt::print("{:>7} {:>4} {:>13.0f} {:>8} {:>9.2f}c {:>13} {:>11.0f}%\n", threads, "med",
               Median(rates), "", Median(agent_cores), "", 100 * Median(shares));
  }
  fmt::print("agent CPU in cores (c) on the median line: its CPU seconds per wall second\n");
  // The sandbox works inside `dir`, so it is stopped before the tree is removed.
  sandbox.Signal(SIGTERM);
  sandbox.Wait(std::chrono::seconds(20));
  fs::remove_all(dir);
  return 0;
}
