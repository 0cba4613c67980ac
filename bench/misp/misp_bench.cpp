// MISP delivery throughput: the built agent replays indicators stored in its database into the
// built sandbox's MISP emulator, FeedsDBGenerator -> Mapper -> MispSink, in batches of 100. Every
// indicator has two feeds and one relation. Three phases run one after the other on the same
// MISP: all indicators created, then all updated (one feed renamed and the relation's value
// changed, so one tag is detached, one attached, one relation added and one deleted), then all
// deleted; each phase once with 1 and once with 4 sink threads, from a fresh database and a
// fresh MISP.
//
// Both run as processes of their own; the CPU time each spends in a phase (utime + stime from
// /proc) shows whose work the delivery is. The clock starts once the first batch has moved the
// target's cursor (the agent's start-up and the Pkl evaluation are left out) and stops when the
// cursor reaches the newest indicator. The emulator's exchange counts give the requests per
// indicator of each action, its request log the connections they came on.
//
// Usage: bench_misp [indicators] [runs]   (default 20000 1)

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "domain/uuid.h"
#include "json/json.h"
#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "support/machine.h"
#include "support/misp_mapper.h"
#include "support/process.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Process;

constexpr const char* kTarget = "misp_bench";
constexpr const char* kKey = "bench-misp-key";
constexpr std::int64_t kEpoch = 1'700'000'000'000'000;

struct Phase {
  const char* action;
  /// 0: the feeds and relation the indicators are created with; 1: one feed renamed and the
  /// relation's value changed.
  int variant;
};
constexpr Phase kPhases[] = {{"CREATE", 0}, {"UPDATE", 1}, {"DELETE", 1}};

/// An indicator body shaped like the platform's, with a unique IPv4 value, two feeds and one
/// related domain.
std::string Body(std::size_t i, const std::string& id, const Phase& phase, std::int64_t updated) {
  return fmt::format(
      R"({{"id":"{}","action":"{}","type":"IPV4","value":"10.{}.{}.{}","zone":"MALICIOUS",)"
      R"("updated_at":"{}","first_seen":"2025-12-01T00:00:00Z","last_seen":"2026-01-01T00:00:00Z",)"
      R"("description":"seen by sensor {}","feeds":[{{"id":"f1","name":"Botnets"}},)"
      R"({{"id":"f2","name":"{}"}}],"attributes":{{"malwares":[],"threat_actors":[]}},)"
      R"("related_objects":[{{"id":"r{}","type":"DOMAIN","value":"{}{}.example"}}]}})",
      id, phase.action, i >> 16 & 255, i >> 8 & 255, i & 255, updated, i % 97,
      phase.variant == 0 ? "Phishing" : "Scanners", i, phase.variant == 0 ? "d" : "e", i);
}

/// Writes every indicator as `phase` wants it, newer than any earlier phase's rows.
void Store(const fs::path& file, const std::vector<std::string>& ids, std::size_t phase_index) {
  {
    auto db = repository::NewSQLiteDB(file.string());
    if (!db || !repository::NewFeeds(*db)) throw std::runtime_error("open " + file.string());
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* upsert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT OR REPLACE INTO feeds(id, type, value, zone, updated_at, body) "
                     "VALUES(?, 'IPV4', '', '', ?, ?)",
                     -1, &upsert, nullptr);
  const Phase& phase = kPhases[phase_index];
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::int64_t updated =
        kEpoch + static_cast<std::int64_t>(phase_index * ids.size() + i) * 1000;
    const std::string body = Body(i, ids[i], phase, updated);
    sqlite3_bind_text(upsert, 1, ids[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(upsert, 2, updated);
    sqlite3_bind_blob(upsert, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_step(upsert);
    sqlite3_reset(upsert);
  }
  sqlite3_finalize(upsert);
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

std::string Config(int port, int threads) {
  return fmt::format(R"pkl(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
  new {{
    name = "misp"
    inputs {{ new agent.FeedsDBGenerator {{ name = "{0}"; schedule {{ interval = 1.h }} }} }}
    transforms {{
{4}    }}
    sinks {{
      new agent.MispSink {{
        name = "misp"
        inputs {{ "to_misp" }}
        threads = {1}
        server {{
          address = "http://127.0.0.1:{2}"
          credentials = new agent.HeaderAuth {{ name = "Authorization"; value = "{3}" }}
          retries = 0
        }}
        feedTagPrefix = "feed"
        malwareTagPrefix = "malware"
        threatActorsTagPrefix = "actor"
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info" }}; gracefulShutdownDelay = 100.ms }}
)pkl",
                     kTarget, threads, port, kKey,
                     testing::MispMapperPkl(fmt::format("\"{}\"", kTarget)));
}

json::Value Get(httplib::Client& control, const std::string& path) {
  const auto res = control.Get(path);
  if (!res || res->status != 200) throw std::runtime_error("GET " + path);
  auto parsed = json::Parse(res->body);
  if (!parsed) throw std::runtime_error("GET " + path + ": not JSON");
  return *parsed;
}

double Number(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsNumber() ? *v->AsNumber() : -1;
}

struct Figures {
  double rate = 0;
  double seconds = 0;
  double agent_cpu = 0;
  double sandbox_cpu = 0;
  /// Every MISP request of the phase, per indicator, and per operation.
  double requests = 0;
  std::map<std::string, double> per_operation;
  double connections = 0;
};

/// One phase: the agent replays the indicators stored in `dir`'s database into MISP.
Figures Deliver(const fs::path& dir, pid_t sandbox_pid, httplib::Client& control, int port,
                int threads, std::size_t rows) {
  std::ofstream(dir / "misp.pkl") << Config(port, threads);
  control.Post("/_control/stats/reset");
  control.Delete("/_control/misp/exchanges");

  const std::string path = std::string(AGENT_SOURCE_DIR) + "/.tools/bin:" + getenv("PATH");
  Process agent({.args = {std::string(AGENT_BINARY_DIR) + "/bin/agent", "-c", "misp.pkl"},
                 .cwd = dir,
                 .extra_env = {"PATH=" + path}});
  bench::DatabaseWatch watch(dir / "workdir/db/db.sqlite");
  const std::int64_t newest = watch.Number("SELECT max(updated_at) FROM feeds");
  const std::int64_t before = std::max<std::int64_t>(watch.Cursor(kTarget), 0);

  std::int64_t from = before;
  while ((from = watch.Cursor(kTarget)) <= before) {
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
    if (watch.Number("SELECT count(*) FROM sink_errors") > 0) {
      throw std::runtime_error("a batch failed: " + agent.Stderr());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.agent_cpu = bench::CpuSeconds(agent.pid()) - agent_start;
  f.sandbox_cpu = bench::CpuSeconds(sandbox_pid) - sandbox_start;
  f.rate = static_cast<double>(measured) / f.seconds;
  agent.Signal(SIGTERM);
  agent.Wait(std::chrono::seconds(30));

  const json::Value exchanges = Get(control, "/_control/misp/exchanges");
  for (const auto& [operation, statuses] : *exchanges.Find("counts")->AsMap()) {
    for (const auto& [status, n] : *statuses.AsMap()) {
      const double share = *n.AsNumber() / static_cast<double>(rows);
      f.per_operation[status == "200" ? operation : operation + " " + status] += share;
      f.requests += share;
    }
  }
  f.connections = Number(Get(control, "/_control/stats"), "connections");
  return f;
}

/// Whether MISP holds what the deleted indicators want: one event each, with its two tags, its
/// main attribute and one relation, and one false-positive sighting.
std::string StateOK(httplib::Client& control, std::size_t rows) {
  const json::Value summary = Get(control, "/_control/misp/summary");
  const double n = static_cast<double>(rows);
  const bool ok = Number(summary, "events") == n && Number(summary, "event_tags") == 2 * n &&
                  Number(summary, "attributes") == 2 * n && Number(summary, "sightings") == n &&
                  Number(summary, "tags") == 3;
  return ok ? "yes" : "NO " + json::Encode(summary);
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 20'000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 1;

  std::string pattern = (fs::temp_directory_path() / "agent-misp-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;

  Process sandbox(
      {.args = {std::string(AGENT_BINARY_DIR) + "/bin/sandbox", "--port", "0", "--port-file",
                (dir / "port").string(), "--indicators", "10", "--header", std::string(":") + kKey},
       .cwd = dir});
  if (!testing::WaitFor([&] { return testing::ReadFile(dir / "port").ends_with("\n"); })) {
    std::fprintf(stderr, "the sandbox did not start: %s\n", sandbox.Stderr().c_str());
    return 1;
  }
  const int port = std::atoi(testing::ReadFile(dir / "port").c_str());
  httplib::Client control("127.0.0.1", port);
  control.set_read_timeout(120, 0);

  std::vector<std::string> ids;
  for (std::size_t i = 0; i < rows; ++i) ids.push_back(domain::UUID::NewRandom().String());

  std::printf(
      "%zu stored indicators, two feeds and one relation each, batches of 100, "
      "load average %s\n",
      rows, bench::LoadAverage().c_str());
  std::printf("%4s %8s %7s %13s %8s %10s %12s %12s %12s %9s %12s\n", "run", "threads", "action",
              "indicators/s", "wall s", "agent cpu", "agent cores", "sandbox cpu", "agent share",
              "req/ind", "connections");
  std::map<std::string, std::map<std::string, double>> operations;
  try {
    for (int run = 1; run <= runs; ++run) {
      // Alternate the order, so neither thread count always runs on a warmer machine.
      for (int threads : run % 2 == 1 ? std::vector<int>{1, 4} : std::vector<int>{4, 1}) {
        const fs::path agent_dir = dir / "agent";
        fs::remove_all(agent_dir);
        fs::create_directories(agent_dir / "workdir/db");
        control.Post("/_control/misp/reset");
        for (std::size_t phase = 0; phase < std::size(kPhases); ++phase) {
          Store(agent_dir / "workdir/db/db.sqlite", ids, phase);
          ::sync();  // the stored rows' write-back would otherwise fall into the delivery
          const Figures f = Deliver(agent_dir, sandbox.pid(), control, port, threads, rows);
          std::printf("%4d %8d %7s %13.0f %8.2f %10.2f %12.2f %12.2f %11.0f%% %9.2f %12.0f\n", run,
                      threads, kPhases[phase].action, f.rate, f.seconds, f.agent_cpu,
                      f.agent_cpu / f.seconds, f.sandbox_cpu,
                      100 * f.agent_cpu / (f.agent_cpu + f.sandbox_cpu), f.requests, f.connections);
          std::fflush(stdout);
          operations[kPhases[phase].action] = f.per_operation;
        }
        std::printf("MISP holds what the deleted indicators want: %s\n",
                    StateOK(control, rows).c_str());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("requests per indicator by operation (last run):\n");
  for (const auto& [action, counts] : operations) {
    std::printf("  %s:", action.c_str());
    for (const auto& [operation, n] : counts) std::printf(" %s %.2f;", operation.c_str(), n);
    std::printf("\n");
  }
  std::printf("load average after: %s\n", bench::LoadAverage().c_str());
  sandbox.Signal(SIGTERM);
  sandbox.Wait(std::chrono::seconds(20));
  fs::remove_all(dir);
  return 0;
}
