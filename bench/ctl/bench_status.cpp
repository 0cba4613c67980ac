// `agentctl status` on a large store: fills a database with stored indicators of about 1.5 KB and
// five delivery targets at different distances behind (one with ten thousand failures), then
// times the built agentctl's `status` and `status --json`, process start included. Prints every
// run, the median, and the load average before and after, since the machine is shared.
//
// Usage: bench_status [stored indicators (default 1000000)] [runs (default 5)]

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "support/machine.h"
#include "support/timed_command.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kFirstUpdate = 1'700'000'000'000'000;

void Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + (message ? message : "?"));
  }
}

/// The schema through the repositories, then rows in update order with bare statements.
void Populate(const fs::path& file, std::int64_t rows) {
  {
    auto db = repository::NewSQLiteDB(file.string());
    if (!db || !repository::NewFeeds(*db) || !repository::NewFeedsState(*db) ||
        !repository::NewDomainsState(*db)) {
      throw std::runtime_error("open " + file.string());
    }
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO feeds(id, type, value, zone, updated_at, body) "
                     "VALUES(?, 'IPV4', ?, 'MALICIOUS', ?, ?)",
                     -1, &insert, nullptr);
  std::mt19937_64 rng(7);
  std::string filler;
  for (int i = 0; i < 3000; ++i) filler += static_cast<char>('a' + rng() % 26);
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::string id = fmt::format("{:08x}-0000-4000-8000-{:012x}", rng() & 0xffffffff, i);
    const std::string value = fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255);
    const std::string body =
        fmt::format(R"({{"id":"{}","type":"IPV4","value":"{}","description":"{}"}})", id, value,
                    std::string_view(filler).substr(static_cast<std::size_t>(i % 1500), 1400));
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, kFirstUpdate + i);
    sqlite3_bind_blob(insert, 4, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    if (i % 50'000 == 49'999) Exec(db, "COMMIT; BEGIN");
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");

  // Five targets: everything to send, three quarters, half, a tenth, nothing.
  const std::vector<std::pair<std::string, std::int64_t>> targets = {{"kafka", 0},
                                                                     {"misp", rows / 4},
                                                                     {"nad", rows / 2},
                                                                     {"cybertrace", rows * 9 / 10},
                                                                     {"csv", rows}};
  for (const auto& [name, delivered] : targets) {
    Exec(db, fmt::format("INSERT INTO sink_states(name, \"from\") VALUES('{}', {})", name,
                         delivered == 0 ? 0 : kFirstUpdate + delivered - 1));
  }
  // MISP refused ten thousand indicators, half of them long enough ago to be due.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Exec(db, "BEGIN");
  Exec(db, fmt::format("INSERT INTO sink_errors(feed_id, name, sent, error_date, error_msg) "
                       "SELECT id, 'misp', 0, {} - (rowid % 2) * 600000000, 'refused' FROM feeds "
                       "WHERE rowid % 100 = 0 LIMIT 10000",
                       now));
  Exec(db, fmt::format("INSERT INTO feeds_states VALUES(1, 12345, {}, '')", kFirstUpdate + rows));
  Exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(db);
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  using namespace agent;
  const std::int64_t rows = argc > 1 ? std::stoll(argv[1]) : 1'000'000;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  std::string pattern = (fs::temp_directory_path() / "agent-status-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  fs::create_directories(dir / "workdir/db");
  const fs::path file = dir / "workdir/db/db.sqlite";

  const auto filled = Clock::now();
  Populate(file, rows);
  std::printf("%lld stored indicators, 5 targets, 10000 failures: filled in %.0f s, %.0f MiB\n",
              static_cast<long long>(rows),
              std::chrono::duration<double>(Clock::now() - filled).count(),
              static_cast<double>(fs::file_size(file)) / (1 << 20));
  const std::string agentctl = std::string(AGENT_BINARY_DIR) + "/bin/agentctl";
  const std::string workdir = (dir / "workdir").string();
  std::printf("load average before: %s\n", bench::LoadAverage().c_str());
  bench::TimeRuns("status", {agentctl, "--workdir", workdir, "status"}, runs);
  bench::TimeRuns("status --json", {agentctl, "--workdir", workdir, "status", "--json"}, runs);
  std::printf("load average after: %s\n", bench::LoadAverage().c_str());
  fs::remove_all(dir);
  return 0;
}
