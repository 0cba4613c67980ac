/*
 * Opens a SQLite file for a test and runs statement text against it, reporting a failed open or
 * statement as a non-fatal gtest failure so the test carries on.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace agent::components::testing {

/// A second, plain connection to the database file, to look at rows and to age failures.
class Sql {
 public:
  explicit Sql(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    // Lets a statement wait up to five seconds for a lock another connection holds, where it would
    // otherwise fail at once as busy.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Sql() { sqlite3_close_v2(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  void Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
  }

  /// Every row, its columns joined with "|".
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    // Captures nothing, so it converts to the C callback SQLite takes; `rows` arrives through the
    // void pointer. A non-zero return would abort the query.
    auto collect = [](void* out, int n, char** values, char**) {
      std::string row;
      for (int i = 0; i < n; ++i)
        row += (i > 0 ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
      static_cast<std::vector<std::string>*>(out)->push_back(row);
      return 0;
    };
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), collect, &rows, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message != nullptr ? message : "");
    }
    sqlite3_free(message);
    return rows;
  }

  std::string One(const std::string& sql) {
    auto rows = Rows(sql);
    // Any other count yields a marker such as "<0 rows>", which shows up in the caller's failed
    // comparison.
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace agent::components::testing
