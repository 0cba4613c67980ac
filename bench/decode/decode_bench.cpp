// Replay path per indicator: the agent's own read, decode and free of stored indicators, in one
// process, without the runtime or a sink. Each pass pages through the store with the repository's
// Get (batches of 100 after the last one read, as FeedsDBGenerator reads them), decodes every
// page into record maps with MakeRecords and frees the records: once on the thread that built
// them, and once on another thread that takes one batch at a time, as a sink's thread does in a
// pipeline. The CPU time of each thread in each step is summed, and the minimum over the passes
// is printed per indicator: the first mode is the baseline the second is read against, and their
// difference is the cost of handing the records to another thread.
//
// Usage: bench_decode [indicators] [passes]   (default 200000 5)

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "components/generators/replay/feeds_db_generator.h"
#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "support/machine.h"
#include "support/stored_feeds.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

/// CPU seconds the calling thread has used.
double ThreadCPU() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// A thread that frees the batches handed to it, one at a time, and keeps its CPU time.
class Freer {
 public:
  Freer()
      : thread_([this](std::stop_token stop) {
          std::unique_lock lock(mu_);
          while (cv_.wait(lock, stop, [this] { return batch_ != nullptr; })) {
            const double start = ThreadCPU();
            batch_->clear();
            cpu_ += ThreadCPU() - start;
            batch_ = nullptr;
            cv_.notify_all();
          }
        }) {}

  /// Hands `batch` over and waits until it is freed.
  void Free(json::List& batch) {
    std::unique_lock lock(mu_);
    batch_ = &batch;
    cv_.notify_all();
    cv_.wait(lock, [this] { return batch_ == nullptr; });
  }

  /// The CPU seconds spent freeing since the last call.
  double TakeCPU() {
    std::lock_guard lock(mu_);
    return std::exchange(cpu_, 0.0);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  json::List* batch_ = nullptr;
  double cpu_ = 0;
  std::jthread thread_;
};

struct Steps {
  double read = 0;
  double decode = 0;
  double free = 0;
};

/// One pass over the store; the CPU seconds of each step.
Steps Pass(domain::FeedsRepo& repo, Freer* freer) {
  const Context ctx;
  const log::Logger quiet;
  Steps steps;
  domain::FeedPosition after{0, std::nullopt};
  for (;;) {
    const double start = ThreadCPU();
    auto page = repo.Get(ctx, after);
    const double read = ThreadCPU();
    steps.read += read - start;
    if (!page) {
      std::fprintf(stderr, "read: %s\n", page.error().message().c_str());
      std::exit(1);
    }
    if (page->empty()) return steps;
    after = {page->back().UpdatedAt, page->back().ID};
    components::FeedRecords made = components::MakeRecords(*page, quiet);
    const double decoded = ThreadCPU();
    steps.decode += decoded - read;
    if (freer != nullptr) {
      freer->Free(made.records);
      steps.free += freer->TakeCPU();
    } else {
      made.records.clear();
      steps.free += ThreadCPU() - decoded;
    }
  }
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 200'000;
  const int passes = argc > 2 ? std::stoi(argv[2]) : 5;

  std::string pattern = (fs::temp_directory_path() / "agent-decode-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  bench::Populate(dir / "db.sqlite", rows);
  auto db = repository::NewSQLiteDB((dir / "db.sqlite").string());
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().message().c_str());
    return 1;
  }
  auto repo = repository::NewFeeds(*db);
  if (!repo) {
    std::fprintf(stderr, "open: %s\n", repo.error().message().c_str());
    return 1;
  }

  std::printf("%zu stored indicators, batches of 100, %d passes, load average %s\n", rows, passes,
              bench::LoadAverage().c_str());
  std::printf("%-20s %9s %11s %9s %10s   (µs of CPU per indicator, minimum over the passes)\n",
              "records freed on", "read", "decode", "free", "total");
  Freer freer;
  for (Freer* mode : {static_cast<Freer*>(nullptr), &freer}) {
    Steps best{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
               std::numeric_limits<double>::max()};
    double best_total = std::numeric_limits<double>::max();
    for (int pass = 0; pass < passes; ++pass) {
      const Steps steps = Pass(**repo, mode);
      best.read = std::min(best.read, steps.read);
      best.decode = std::min(best.decode, steps.decode);
      best.free = std::min(best.free, steps.free);
      best_total = std::min(best_total, steps.read + steps.decode + steps.free);
    }
    const double per = 1e6 / static_cast<double>(rows);
    std::printf("%-20s %9.2f %11.2f %9.2f %10.2f\n",
                mode == nullptr ? "the reading thread" : "another thread", best.read * per,
                best.decode * per, best.free * per, best_total * per);
  }
  std::printf("load average after: %s\n", bench::LoadAverage().c_str());
  fs::remove_all(dir);
  return 0;
}
