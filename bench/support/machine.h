#pragma once

// What the delivery benchmarks read about the machine and the agent they run: the load, a
// process's CPU time, and the agent's database while it replays.

#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace agent::bench {

/// The 1, 5 and 15 minute load averages, as /proc/loadavg writes them.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

/// CPU seconds (user + system) a process has used so far, from /proc/<pid>/stat.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double utime = 0;
  double stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A read-only look at the agent's database while it runs.
class DatabaseWatch {
 public:
  explicit DatabaseWatch(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~DatabaseWatch() { sqlite3_close_v2(db_); }
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;

  /// The first column of the first row as a number; -1 when there is none.
  std::int64_t Number(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::int64_t out = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
      out = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return out;
  }
  /// The replay cursor of `target`; -1 before its first batch.
  std::int64_t Cursor(const std::string& target) {
    return Number(fmt::format(R"(SELECT "from" FROM sink_states WHERE name = '{}')", target));
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace agent::bench
