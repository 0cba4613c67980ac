// Upsert throughput of the download path: 200,000 indicators of about 1.5 KB in pages of 1000,
// first into an empty table and then again over the stored rows, through FeedsRepo and through
// bare SQLite statements on the same schema. The bare variants show what each connection
// setting and statement shape is worth; FeedsRepo is compared with the plain baseline.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "repository/feeds_repo.h"
#include "repository/schema.h"

namespace agent {
namespace {

// Must stay a multiple of kPage: Pages() makes kRows / kPage pages, here 200, and a remainder
// would index past the last one. The bare statements also count on full pages.
constexpr std::size_t kRows = 200'000;
// A full page binds 6 × 1000 = 6000 parameters in one statement, which has to stay under SQLite's
// limit on bound parameters.
constexpr std::size_t kPage = 1000;

using Page = std::vector<domain::FeedIndicator>;

/// Random v4 ids, increasing update times and bodies of about 1.5 KB of indicator-like JSON.
const std::vector<Page>& Pages() {
  // Built once, on the first call, so each benchmark in the process upserts the same rows. The
  // fixed seed repeats only the filler text; the ids don't come from it and differ from one
  // process to the next.
  static const std::vector<Page> pages = [] {
    std::mt19937_64 rng(42);
    std::vector<Page> out(kRows / kPage);
    for (std::size_t i = 0; i < kRows; ++i) {
      const auto id = domain::UUID::NewRandom();
      std::string filler(1300, 'x');
      for (auto& c : filler) c = static_cast<char>('a' + rng() % 26);
      out[i / kPage].push_back(domain::FeedIndicator{
          id, "ipv4", fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255), "red",
          static_cast<std::int64_t>(1'700'000'000'000'000 + i),
          fmt::format(R"({{"id":"{}","type":"ipv4","zone":"red","description":"{}"}})", id.String(),
                      filler)});
    }
    return out;
  }();
  return pages;
}

// Owns a directory rather than a single file, so that SQLite's WAL and shared-memory files beside
// the database are removed with it.
class TempFile {
 public:
  TempFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "agent-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~TempFile() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "db.sqlite").string(); }

 private:
  std::filesystem::path dir_;
};

/// rows/s of the first insert and of the re-upsert, per benchmark name, for the closing summary.
std::map<std::string, std::pair<double, double>>& Results() {
  static std::map<std::string, std::pair<double, double>> results;
  return results;
}

/// Times `upsert_page` over all pages twice and reports both rates.
template <class Fn>
void RunPasses(benchmark::State& state, const std::string& label, Fn&& upsert_page) {
  // Needs an empty table on entry: the first pass then inserts every row, and the second finds
  // every id stored and takes the conflict path. Pages() must already be built, or its cost would
  // fall into the first rate. A pass of 4 s gives 200,000 / 4 = 50,000 rows/s. A failed page
  // returns before Results() is written, so that label is missing from the summary.
  double rates[2] = {0, 0};
  for (double& rate : rates) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& page : Pages()) {
      if (!upsert_page(page)) {
        state.SkipWithError("upsert failed");
        return;
      }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rate = static_cast<double>(kRows) / took.count();
  }
  state.counters["first_rows_per_s"] = rates[0];
  state.counters["reupsert_rows_per_s"] = rates[1];
  Results()[label] = {rates[0], rates[1]};
}

void BM_FeedsRepo(benchmark::State& state) {
  Pages();
  for (auto _ : state) {
    // Declared before the database and repository so that it is destroyed after them.
    TempFile file;
    auto db = repository::NewSQLiteDB(file.path());
    // A failed open is passed on as the repository's error, so the one check below covers both
    // steps.
    auto repo = db ? repository::NewFeeds(*db) : Err(db.error());
    if (!repo) {
      state.SkipWithError(repo.error().what());
      return;
    }
    const Context ctx;
    RunPasses(state, "FeedsRepo", [&](const Page& page) { return bool((*repo)->Save(ctx, page)); });
  }
}

/// Connection settings and statement shape of one bare-SQLite variant.
struct Variant {
  const char* label = "";
  int page_size = 4096;
  int cache_kib = 2000;  // SQLite's default
  // Counted in pages, so the WAL size that triggers a checkpoint depends on page_size too: 16384 ×
  // 4096 and 8192 × 8192 bytes are both 64 MiB.
  int autocheckpoint = 1000;
  bool sort_by_id = false;
  bool single_row_statements = false;
};

// The benchmark argument indexes this table, and PrintSummary takes entry 0 as the baseline, so
// that one must stay first. Labels are keys in Results() and must differ.
const Variant kVariants[] = {
    {.label = "bare 0: SQLite defaults"},
    {.label = "bare 1: 64 MiB cache", .cache_kib = 64 * 1024},
    {.label = "bare 2: 64 MiB cache, checkpoint 16384",
     .cache_kib = 64 * 1024,
     .autocheckpoint = 16384},
    {.label = "bare 3: as 2, page sorted by id",
     .cache_kib = 64 * 1024,
     .autocheckpoint = 16384,
     .sort_by_id = true},
    // Checkpoints after the same 64 MiB of WAL as 2, so that only the page size differs.
    {.label = "bare 4: as 2, 16 KiB pages",
     .page_size = 16384,
     .cache_kib = 64 * 1024,
     .autocheckpoint = 4096},
    {.label = "bare 5: as 2, 8 KiB pages",
     .page_size = 8192,
     .cache_kib = 64 * 1024,
     .autocheckpoint = 8192},
    {.label = "bare 6: as 2, one row per statement",
     .cache_kib = 64 * 1024,
     .autocheckpoint = 16384,
     .single_row_statements = true},
};

// Aborts on failure, so a bare variant never reports a rate for work that SQLite refused.
void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::abort();
  }
}

// On a conflict only body and updated_at change; type, value and zone keep what was first stored.
// Two rows give two groups of six placeholders joined by a comma.
std::string BareUpsertSql(std::size_t rows) {
  std::string values;
  for (std::size_t r = 0; r < rows; ++r) values += r == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
  return fmt::format(
      R"(INSERT INTO "feeds" ("id","type","value","zone","updated_at","body") VALUES {} )"
      R"(ON CONFLICT ("id") DO UPDATE SET "body"="excluded"."body","updated_at"="excluded"."updated_at")",
      values);
}

void BM_BareSQLite(benchmark::State& state) {
  const Variant& v = kVariants[state.range(0)];
  Pages();
  for (auto _ : state) {
    TempFile file;
    sqlite3* db = nullptr;
    Check(sqlite3_open(file.path().c_str(), &db), db, "open");
    // page_size comes first because it can't change once the database is in WAL mode. The minus
    // sign makes cache_size a number of KiB instead of pages.
    Check(sqlite3_exec(db,
                       fmt::format("PRAGMA page_size={}; PRAGMA journal_mode=WAL; "
                                   "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-{}; "
                                   "PRAGMA wal_autocheckpoint={};",
                                   v.page_size, v.cache_kib, v.autocheckpoint)
                           .c_str(),
                       nullptr, nullptr, nullptr),
          db, "pragmas");
    Check(sqlite3_exec(db,
                       R"(CREATE TABLE "feeds" ("id" text,"type" text,"value" text,"zone" text,)"
                       R"("updated_at" integer,"body" blob,PRIMARY KEY ("id"));)"
                       R"(CREATE INDEX "idx_feeds_updated_at" ON "feeds"("updated_at"))",
                       nullptr, nullptr, nullptr),
          db, "schema");

    const std::size_t rows_per_statement = v.single_row_statements ? 1 : kPage;
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = BareUpsertSql(rows_per_statement);
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db, "prepare");

    std::vector<const domain::FeedIndicator*> order;
    std::vector<std::string> ids;
    RunPasses(state, v.label, [&](const Page& page) {
      // Sorts pointers, because the pages are const and shared with the other benchmarks.
      order.clear();
      for (const auto& f : page) order.push_back(&f);
      if (v.sort_by_id) {
        std::sort(order.begin(), order.end(),
                  [](const auto* a, const auto* b) { return a->ID < b->ID; });
      }
      // SQLITE_STATIC makes SQLite keep the pointers without copying, so the id texts are all made
      // before the first bind and left alone until the last step of the page.
      ids.clear();
      for (const auto* f : order) ids.push_back(f->ID.String());
      // Without this each row would commit by itself. A multi-row statement is already one
      // transaction, so both shapes commit once per page.
      if (v.single_row_statements)
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
      for (std::size_t start = 0; start < order.size(); start += rows_per_statement) {
        for (std::size_t r = 0; r < rows_per_statement; ++r) {
          const domain::FeedIndicator& f = *order[start + r];
          // Parameters count from 1, so row r = 2 has base 12 and binds 13 to 18.
          const int base = static_cast<int>(r * 6);
          sqlite3_bind_text(stmt, base + 1, ids[start + r].c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(stmt, base + 2, f.Type.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(stmt, base + 3, f.Value.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(stmt, base + 4, f.Zone.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int64(stmt, base + 5, f.UpdatedAt);
          sqlite3_bind_blob(stmt, base + 6, f.Body.data(), static_cast<int>(f.Body.size()),
                            SQLITE_STATIC);
        }
        Check(sqlite3_step(stmt), db, "step");
        // A stepped statement must be reset before it can be bound again.
        sqlite3_reset(stmt);
      }
      if (v.single_row_statements)
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
      return true;
    });
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}

// One iteration already holds both passes, and a further one would overwrite the label's rates in
// Results().
BENCHMARK(BM_FeedsRepo)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BareSQLite)
    ->DenseRange(0, std::size(kVariants) - 1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void PrintSummary() {
  const auto& results = Results();
  const auto repo = results.find("FeedsRepo");
  const auto bare = results.find(kVariants[0].label);
  std::printf("\n%-48s %14s %14s\n", "upsert of 200,000 x 1.5 KB rows", "first rows/s",
              "again rows/s");
  for (const auto& [name, rates] : results) {
    std::printf("%-48s %14.0f %14.0f\n", name.c_str(), rates.first, rates.second);
  }
  // A benchmark filter or a failed run can leave either side out; the ratio is then skipped.
  if (repo != results.end() && bare != results.end()) {
    std::printf("FeedsRepo / bare SQLite with default settings: %.2fx first, %.2fx again\n",
                repo->second.first / bare->second.first, repo->second.second / bare->second.second);
  }
}

}  // namespace
}  // namespace agent

int main(int argc, char** argv) {
  // Removes the flags the library knows, so whatever is left over is reported as unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  agent::PrintSummary();
  return 0;
}
