// Replay throughput: stored indicators of about 1.5 KB read after a target's cursor by
// FeedsDBGenerator, decoded into record maps and written by CSVSink as five columns, against
// `sqlite3 -csv` writing the same five fields of the same rows with json_extract, in the same
// run. The generator's output queue feeds the sink directly, as a pipeline of one generator
// and one sink does. Prints records per second, their ratio, the scaling from 100,000 to
// 1,000,000 stored indicators and the peak memory of this process. On the largest size it then
// replays again with and without the lag metrics, alternately, and prints what they cost.
//
// Usage: bench_replay [sizes...]   (default: 100000 200000 1000000)

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "components/generators/replay/feeds_db_generator.h"
#include "components/sinks/csv/csv_sink.h"
#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "repository/targets_repo.h"
#include "service/feeds_service.h"
#include "support/stored_feeds.h"
#include "transport/rest/feeds_api.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kColumns[] = {"id", "type", "value", "zone", "updated_at"};

/// A log sink that only watches for the end of a run.
class RunEnd final : public log::Writer {
 public:
  void Write(const log::Entry& entry) override {
    if (entry.message != "no feeds read from db") return;
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
};

/// Replays every stored indicator to a target of its own named `target`, with the lag gauges kept
/// in a registry of its own when `lag` is set.
double ReplayRate(const fs::path& file, const fs::path& out, std::size_t rows,
                  const std::string& target = "bench", bool lag = false) {
  auto db = repository::NewSQLiteDB(file.string());
  auto feeds = repository::NewFeeds(*db);
  auto state = repository::NewFeedsState(*db);
  auto service = service::NewFeedsService(*feeds, *state);
  metrics::Registry registry;
  components::LagReporter reporter;
  if (lag) {
    reporter = components::LagReporter(repository::NewTargets(*db),
                                       *metrics::LagMetrics::Register(registry));
  }

  auto end = std::make_shared<RunEnd>();
  components::FeedsDBGenerator generator(service, components::FeedsDBGenerator::kFailurePause,
                                         reporter);
  generator.SetLogger(log::Logger(end, log::Level::Info));
  components::FeedsDBGeneratorCfg gen_cfg;
  gen_cfg.name = target;
  gen_cfg.schedule.interval = {1, "h"};
  (void)generator.Init(gen_cfg);

  components::CSVSink sink(out);
  components::CSVSinkCfg csv_cfg;
  csv_cfg.name = "csv";
  csv_cfg.columns.assign(std::begin(kColumns), std::end(kColumns));
  csv_cfg.file.name = "bench";
  csv_cfg.file.maxFiles = 0;
  csv_cfg.file.maxAge = 0;
  csv_cfg.maxLines = 100'000;
  (void)sink.Init(csv_cfg);

  runtime::Queue queue(4);
  auto [ctx, cancel] = WithCancel(Context());
  const auto start = Clock::now();
  std::jthread consumer([&] {
    while (auto value = queue.Receive()) (void)sink.Sink(*value);
  });
  std::jthread producer([&, ctx = ctx] {
    generator.Generate(ctx, queue);
    queue.Close();
  });
  end->Wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cancel();
  return static_cast<double>(rows) / seconds;
}

double SqliteRate(const fs::path& file, const fs::path& out, std::size_t rows) {
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    select += fmt::format("{}json_extract(body, '$.{}')", i > 0 ? ", " : "", kColumns[i]);
  }
  select += " FROM feeds WHERE updated_at > 0 ORDER BY updated_at";
  const std::string command = fmt::format("sqlite3 -csv '{}' \"{}\" > '{}'", file.string(), select,
                                          (out / "sqlite3.csv").string());
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
  return static_cast<double>(rows) / std::chrono::duration<double>(Clock::now() - start).count();
}

/// The replay rate with the lag metrics off and on, alternately `pairs` times each, each time for
/// a target of its own; prints every run, the medians and the cost. Also times the one query the
/// metrics add to a run: the count of the whole backlog when the run starts.
void LagCost(const fs::path& file, const fs::path& out, std::size_t rows, int pairs) {
  std::vector<double> off;
  std::vector<double> on;
  for (int i = 0; i < pairs; ++i) {
    off.push_back(ReplayRate(file, out, rows, fmt::format("off_{}", i), false));
    on.push_back(ReplayRate(file, out, rows, fmt::format("on_{}", i), true));
    std::printf("lag metrics off %.0f rec/s, on %.0f rec/s\n", off.back(), on.back());
    std::fflush(stdout);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double cost = (1 - median(on) / median(off)) * 100;
  std::printf("medians: off %.0f rec/s, on %.0f rec/s, cost %.1f %%\n", median(off), median(on),
              cost);

  auto db = repository::NewSQLiteDB(file.string());
  auto targets = repository::NewTargets(*db);
  std::vector<double> refresh;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    (void)targets->Lag(Context(), "never_ran");
    refresh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("count of a backlog of %zu at a run's start: median %.1f ms, %.2f %% of the run\n",
              rows, median(refresh), median(refresh) / 1000 * median(off) / rows * 100);
}

long PeakRSSMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {100'000, 200'000, 1'000'000};

  std::string pattern = (fs::temp_directory_path() / "agent-replay-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;

  std::printf("%10s %14s %14s %7s %9s\n", "stored", "agent rec/s", "sqlite3 rec/s", "ratio",
              "peak MiB");
  std::vector<double> rates;
  for (const std::size_t& rows : sizes) {
    const fs::path case_dir = dir / std::to_string(rows);
    fs::create_directories(case_dir / "out");
    bench::Populate(case_dir / "db.sqlite", rows);
    const double sqlite = SqliteRate(case_dir / "db.sqlite", case_dir, rows);
    const double ours = ReplayRate(case_dir / "db.sqlite", case_dir / "out", rows);
    rates.push_back(ours);
    std::printf("%10zu %14.0f %14.0f %7.2f %9ld\n", rows, ours, sqlite, ours / sqlite,
                PeakRSSMiB());
    std::fflush(stdout);
    if (&rows == &sizes.back()) LagCost(case_dir / "db.sqlite", case_dir / "out", rows, 3);
    fs::remove_all(case_dir);
  }
  if (rates.size() > 1) {
    std::printf("rate at %zu / rate at %zu: %.2f\n", sizes.back(), sizes.front(),
                rates.back() / rates.front());
  }

  fs::remove_all(dir);
  return 0;
}
