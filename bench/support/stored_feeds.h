/*
 * Fills an SQLite file with made-up indicator rows. The repository code creates the schema and
 * lets go of the file, then a plain SQLite connection inserts the rows through one prepared
 * statement, in large transactions. The caller may supply the function that makes each body;
 * Populate passes the built-in one. A single generator with a fixed seed is handed to every body
 * in turn, while row ids come from elsewhere.
 */
#pragma once

// A database of stored indicators shaped like the platform's, for the replay benchmarks.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "domain/uuid.h"
#include "repository/database.h"
#include "repository/feeds_repo.h"

namespace agent::bench {

namespace fs = std::filesystem;

/// An indicator body shaped like the platform's, about 1.5 KB.
inline std::string Body(std::size_t i, const std::string& id, std::mt19937_64& rng) {
  // Type and zone cycle with periods 5 and 4, so their pairs repeat every 20 rows; row 7 is a URL
  // with zone UNKNOWN.
  static const char* kTypes[] = {"IPV4", "DOMAIN", "URL", "SHA256", "MD5"};
  static const char* kZones[] = {"MALICIOUS", "SUSPICIOUS", "CLEAN", "UNKNOWN"};
  std::string words;
  // Each word takes 3 to 6 bytes, so the description adds 360 to 720 bytes.
  for (int w = 0; w < 120; ++w) words += fmt::format("w{} ", rng() % 10000);
  return fmt::format(
      R"({{"id":"{}","type":"{}","value":"10.{}.{}.{}","zone":"{}","updated_at":"2026-01-01T00:00:00.{:06}Z",)"
      R"("created_at":"2025-12-01T00:00:00Z","first_seen":"2025-12-01T00:00:00Z","last_seen":"2026-01-01T00:00:00Z",)"
      R"("description":"{}","portal_url":"https://tip.example/indicators/{}",)"
      R"("feeds":[{{"id":"f{}","name":"Botnets"}},{{"id":"f{}","name":"Phishing"}}],"categories":["c{}","c{}"],)"
      R"("attributes":{{"confidence":{},"severity":"high","tlp":"amber","tags":["t{}","t{}"],"malwares":[],"threat_actors":[]}},)"
      R"("related_objects":[{{"id":"r{}","type":"domain","value":"d{}.example"}}],"cve":[]}})",
      id, kTypes[i % 5], i >> 16 & 255, i >> 8 & 255, i & 255, kZones[i % 4], i % 1000000, words,
      id, rng() % 50, rng() % 50, rng() % 20, rng() % 20, rng() % 100, rng() % 30, rng() % 30,
      rng() % 1000, rng() % 1000);
}

/// Creates the schema through the repository and fills it with `rows` bodies made by
/// `make_body(i, id, rng)` with bare statements, in update order, without holding the rows in
/// memory.
template <class MakeBody>
void PopulateWith(const fs::path& file, std::size_t rows, MakeBody make_body) {
  {
    // The inner scope destroys the repository's handle before the second connection opens.
    auto db = repository::NewSQLiteDB(file.string());
    if (!db || !repository::NewFeeds(*db)) throw std::runtime_error("open " + file.string());
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // The explicit BEGIN keeps each insert from committing on its own.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO feeds(id, type, value, zone, updated_at, body) "
                     "VALUES(?, 'ipv4', '', '', ?, ?)",
                     -1, &insert, nullptr);
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string id = domain::UUID::NewRandom().String();
    const std::string body = make_body(i, id, rng);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // Grows by one per row, so insertion order is also update order.
    sqlite3_bind_int64(insert, 2, 1'700'000'000'000'000 + static_cast<std::int64_t>(i));
    sqlite3_bind_blob(insert, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // The statement must be reset before it can be bound and run again.
    sqlite3_reset(insert);
    // Commits after rows 50,000, 100,000 and so on, and reopens at once, so the final COMMIT has a
    // transaction to end even with zero rows.
    if (i % 50'000 == 49'999) sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr);
  }
  // Finalized first, because sqlite3_close refuses a connection with live statements.
  sqlite3_finalize(insert);
  // The checkpoint moves the log's contents into the main file and cuts the log to zero length.
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

/// The database of `rows` platform-shaped bodies.
inline void Populate(const fs::path& file, std::size_t rows) { PopulateWith(file, rows, Body); }

}  // namespace agent::bench
