// `agentctl preview` on a large store: fills a database with platform-shaped indicators of about
// 1.5 KB and a CSV target whose cursor stands half-way, then times the built agentctl previewing
// the next indicators through a filter and a mapper, process start and configuration included.
// The same with one indicator shows the fixed part: start-up, configuration, the cursor and the
// target's backlog. In the same run, as baselines: `pkl eval` of the same configuration file (what
// evaluating it costs any command that reads it) and `sqlite3` exporting the same rows' bodies
// after the same cursor. Prints every run, the medians, and the load average before and after,
// since the machine is shared.
//
// Usage: bench_preview [stored indicators (default 1000000)] [previewed (default 1000)]
//                      [runs (default 5)]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "repository/state_repos.h"
#include "support/machine.h"
#include "support/stored_feeds.h"
#include "support/timed_command.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The first update time bench::Populate gives; the i-th indicator is updated at it plus i.
constexpr std::int64_t kFirstUpdate = 1'700'000'000'000'000;

/// A CSV target as an operator would shape it: the clean indicators left out, five columns.
constexpr const char* kConfig = R"pkl(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {
  new {
    name = "csv"
    inputs { new agent.FeedsDBGenerator { name = "csv_gen" } }
    transforms {
      new agent.Filter { name = "not_clean"; inputs { "csv_gen" }; filters { #"zone != "CLEAN""# } }
      new agent.Mapper {
        name = "shape"; inputs { "not_clean" }
        jsonpath { ["id"] = "$.id"; ["value"] = "$.value"; ["feed"] = "$.feeds[0].name" }
        rules { ["kind"] = "lower(type)";
["confidence"] = "attributes.confidence"
}
}
}
sinks {
  new agent.CSVSink {
    name = "files";
    inputs{"shape"} columns {
      "id";
      "value";
      "kind";
      "feed";
      "confidence"
    }
    file { name = "indicators" }
  }
}
}
}
)pkl";

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
  const std::size_t previewed = argc > 2 ? std::stoull(argv[2]) : 1000;
  const int runs = argc > 3 ? std::stoi(argv[3]) : 5;
  std::string pattern = (fs::temp_directory_path() / "agent-preview-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  fs::create_directories(dir / "workdir/db");
  const fs::path file = dir / "workdir/db/db.sqlite";

  const auto filled = Clock::now();
  bench::Populate(file, rows);
  // The rest of the agent's tables, and a target that has received the first half.
  const std::int64_t cursor = kFirstUpdate + static_cast<std::int64_t>(rows / 2) - 1;
  {
    auto db = repository::NewSQLiteDB(file.string());
    auto feeds = db ? repository::NewFeeds(*db) : Err(db.error());
    if (!feeds || !repository::NewFeedsState(*db) || !repository::NewDomainsState(*db) ||
        !(*feeds)->UpdateState(Context(), "csv_gen", cursor)) {
      std::fprintf(stderr, "cannot prepare %s\n", file.c_str());
      return 1;
    }
  }
  std::FILE* config = std::fopen((dir / "agent.pkl").c_str(), "w");
  std::fputs(kConfig, config);
  std::fclose(config);
  std::printf("%zu stored indicators, the target's cursor half-way: filled in %.0f s, %.0f MiB\n",
              rows, std::chrono::duration<double>(Clock::now() - filled).count(),
              static_cast<double>(fs::file_size(file)) / (1 << 20));

  const std::string agentctl = std::string(AGENT_BINARY_DIR) + "/bin/agentctl";
  const std::string limit = std::to_string(previewed);
  std::printf("load average before: %s\n", bench::LoadAverage().c_str());
  const double text = bench::TimeRuns(
      fmt::format("preview --limit {}", previewed),
      {agentctl, "preview", "-c", "agent.pkl", "--target", "csv_gen", "--limit", limit}, runs, dir);
  bench::TimeRuns(fmt::format("preview --limit {} --requests --json", previewed),
                  {agentctl, "preview", "-c", "agent.pkl", "--target", "csv_gen", "--limit", limit,
                   "--requests", "--json"},
                  runs, dir);
  bench::TimeRuns("preview --limit 1 (the fixed part)",
                  {agentctl, "preview", "-c", "agent.pkl", "--target", "csv_gen", "--limit", "1"},
                  runs, dir);
  const double pkl = bench::TimeRuns(
      "baseline: pkl eval of the file",
      {"pkl", "eval", "--module-path", std::string(AGENT_SOURCE_DIR) + "/pkl", "agent.pkl"}, runs,
      dir);
  const double sqlite = bench::TimeRuns(
      fmt::format("baseline: sqlite3, {} bodies", previewed),
      {"sqlite3", file.string(),
       fmt::format("SELECT body FROM feeds WHERE updated_at > {} ORDER BY updated_at, id "
                   "LIMIT {}",
                   cursor, previewed)},
      runs, dir);
  std::printf("preview over pkl eval + sqlite3: %.2f\n", text / (pkl + sqlite));
  std::printf("load average after: %s\n", bench::LoadAverage().c_str());
  fs::remove_all(dir);
  return 0;
}
