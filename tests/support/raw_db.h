#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace agent::testing {

/// A plain SQLite connection of the test's own, to look at the agent's database file or to
/// prepare it behind the agent's back. Any statement that fails fails the test.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void Exec(const std::string& sql) { Run(sql, nullptr); }

  /// Every row, its columns as text joined with "|" (NULL as "NULL").
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    Run(sql, &rows);
    return rows;
  }

  /// The only row, or "<n rows>".
  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

 private:
  void Run(const std::string& sql, std::vector<std::string>* rows) {
    auto collect = [](void* out, int n, char** values, char**) {
      std::string row;
      for (int i = 0; i < n; ++i) {
        if (i > 0) row += "|";
        row += values[i] != nullptr ? values[i] : "NULL";
      }
      static_cast<std::vector<std::string>*>(out)->push_back(row);
      return 0;
    };
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), rows != nullptr ? +collect : nullptr, rows, &message) !=
        SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : sqlite3_errmsg(db_));
    }
    sqlite3_free(message);
  }

  sqlite3* db_ = nullptr;
};

}  // namespace agent::testing
