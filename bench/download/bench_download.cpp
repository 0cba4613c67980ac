// Download throughput: indicators per second from the sandbox into the database through the
// feeds API generator and the feeds DB sink, against its two halves alone in the same run:
// fetching the same pages with bare libcurl, and upserting the same rows with bare SQLite.
//
//   bench_download [indicators=200000] [page=1000] [fields=head|all]
//
// "head" asks only for id and updated_at (objects of about 100 bytes), "all" for every field
// (about 1.7 KB, as a real filter asks). Prints the three rates, the ratio of the download path
// to the bare upsert, the peak resident memory of the download path, and the CPU time of
// decoding one page, with the share of the whole-page JSON check in it and in the path's time
// per page.

#include <curl/curl.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <simdjson.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "components/generators/download/feeds_api_generator.h"
#include "components/sinks/feeds_db/feeds_db_sink.h"
#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "support/process.h"
#include "tools/rfc3339/rfc3339.h"
#include "transport/rest/page_decode.h"

namespace {

using namespace agent;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

/// Peak resident set of this process so far, in MiB.
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

/// Notices the generator's "no feeds received from api": the download has caught up.
class CaughtUp final : public log::Writer {
 public:
  void Write(const log::Entry& entry) override {
    if (entry.message == "no feeds received from api") done = true;
    // After catching up, the only error is the cancelled worker at the end.
    if (entry.level >= log::Level::Error && !done) fmt::print(stderr, "error: {}\n", entry.message);
  }
  std::atomic<bool> done{false};
};

/// Every field the feeds API offers, for "all".
const std::vector<std::string> kAllFields = {
    "id",         "type",       "value",      "description",
    "portal_url", "created_at", "updated_at", "first_seen",
    "last_seen",  "zone",       "cve",        "categories",
    "feeds",      "attributes", "contexts",   "related_objects",
    "network",    "file"};

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string joined;
  for (const auto& field : fields) joined += (joined.empty() ? "" : ",") + field;
  return joined.empty() ? "id,updated_at" : joined;
}

/// CPU time of the calling thread: what the work cost, whatever else the machine runs.
double ThreadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// The download path: generator node and sink node joined by a queue, into a fresh database.
double DownloadPath(const std::string& address, const std::filesystem::path& dir, int page,
                    const std::vector<std::string>& fields) {
  auto db = *repository::NewSQLiteDB((dir / "path.sqlite").string());
  auto feeds = *repository::NewFeeds(db);
  auto state = *repository::NewFeedsState(db);
  auto caught_up = std::make_shared<CaughtUp>();
  const log::Logger logger(caught_up, log::Level::Info);

  runtime::Dependencies deps;
  deps.feeds = feeds;
  deps.feeds_state = state;
  auto generator = components::NewFeedsAPIGenerator(deps);
  auto sink = components::NewFeedsDBSink(service::NewFeedsService(feeds, state));
  generator->SetLogger(logger);
  sink->SetLogger(logger);
  components::FeedsAPIGeneratorCfg cfg;
  cfg.name = "feeds";
  cfg.schedule.interval = {1, "h"};
  cfg.server.address = address;
  cfg.filter.pagination.limit = page;
  cfg.filter.fields = fields;
  if (auto init = generator->Init(cfg); !init) {
    fmt::print(stderr, "init: {}\n", init.error().message());
    std::exit(1);
  }
  (void)sink->Init(components::FeedsDBSinkCfg{});

  runtime::Queue queue(1);
  auto [ctx, cancel] = WithCancel(Context());
  const auto start = Clock::now();
  std::jthread pump([&] {
    while (auto value = queue.Receive()) (void)sink->Sink(*std::move(value));
  });
  std::jthread produce([&, ctx = ctx] {
    generator->Generate(ctx, queue);
    queue.Close();
  });
  while (!caught_up->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double elapsed = Seconds(Clock::now() - start);
  cancel();
  return elapsed;
}

std::size_t Append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

/// Fetches every page with one reused libcurl handle; returns the bodies.
std::vector<std::string> FetchPages(const std::string& address, int page,
                                    const std::vector<std::string>& fields, double* elapsed) {
  CURL* curl = curl_easy_init();
  std::vector<std::string> pages;
  std::int64_t from = 0;
  const auto start = Clock::now();
  while (true) {
    std::string body;
    char* cursor =
        curl_easy_escape(curl, rfc3339::Format(from, 0, rfc3339::Fraction::Trimmed).c_str(), 0);
    const std::string url = fmt::format(
        "{}/api/v2/feeds?fields={}&indicator_types=&actions=&"
        "direction_sort=ASC&limit={}&updated_at={}",
        address, JoinFields(fields), page, cursor);
    curl_free(cursor);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) break;
    // The cursor of the next page: the last "updated_at" of this one.
    const auto at = body.rfind("\"updated_at\":\"");
    if (at == std::string::npos) break;
    const auto end = body.find('"', at + 14);
    from = *rfc3339::ParseMicros(std::string_view(body).substr(at + 14, end - at - 14));
    pages.push_back(std::move(body));
  }
  *elapsed = Seconds(Clock::now() - start);
  curl_easy_cleanup(curl);
  return pages;
}

/// Upserts the rows with bare SQLite, one statement per page, as the repository's schema has it.
double BareUpsert(const std::vector<std::vector<domain::FeedIndicator>>& pages,
                  const std::filesystem::path& dir) {
  sqlite3* db = nullptr;
  sqlite3_open((dir / "bare.sqlite").c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE feeds (id text PRIMARY KEY, type text, value text, zone text,"
               " updated_at integer, body blob);"
               "CREATE INDEX idx_feeds_updated_at ON feeds(updated_at);",
               nullptr, nullptr, nullptr);
  const auto start = Clock::now();
  for (const auto& rows : pages) {
    std::string sql = "INSERT INTO feeds (id,type,value,zone,updated_at,body) VALUES ";
    for (std::size_t i = 0; i < rows.size(); ++i)
      sql += i == 0 ? "(?,?,?,?,?,?)" : ",(?,?,?,?,?,?)";
    sql += " ON CONFLICT(id) DO UPDATE SET body=excluded.body, updated_at=excluded.updated_at";
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    int n = 1;
    for (const auto& row : rows) {
      const std::string id = row.ID.String();
      sqlite3_bind_text(stmt, n++, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, n++, row.Type.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, n++, row.Value.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(stmt, n++, row.Zone.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int64(stmt, n++, row.UpdatedAt);
      sqlite3_bind_blob(stmt, n++, row.Body.data(), static_cast<int>(row.Body.size()),
                        SQLITE_STATIC);
    }
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
  }
  const double elapsed = Seconds(Clock::now() - start);
  sqlite3_close(db);
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int indicators = argc > 1 ? std::atoi(argv[1]) : 200'000;
  const int page = argc > 2 ? std::atoi(argv[2]) : 1000;
  const bool all_fields = argc > 3 && std::string_view(argv[3]) == "all";
  const std::vector<std::string> fields = all_fields ? kAllFields : std::vector<std::string>{};
  curl_global_init(CURL_GLOBAL_ALL);
  agent::testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "sandbox");

  // The platform runs in a process of its own, so the memory figure is the download path's.
  agent::testing::Process sandbox(
      {.args = {std::string(AGENT_BINARY_DIR) + "/bin/sandbox", "--port", "0", "--port-file",
                (dir.path() / "sandbox" / "port").string(), "--indicators",
                std::to_string(indicators)},
       .cwd = dir.path() / "sandbox"});
  if (!agent::testing::WaitFor(
          [&] { return agent::testing::ReadFile(dir.path() / "sandbox" / "port").ends_with("\n"); },
          std::chrono::minutes(5))) {
    fmt::print(stderr, "the sandbox did not start: {}\n", sandbox.Stderr());
    return 1;
  }
  const std::string address =
      "http://127.0.0.1:" +
      std::to_string(std::atoi(agent::testing::ReadFile(dir.path() / "sandbox" / "port").c_str()));

  const double path_seconds = DownloadPath(address, dir.path(), page, fields);
  const double peak = PeakMiB();

  double fetch_seconds = 0;
  const auto bodies = FetchPages(address, page, fields, &fetch_seconds);
  std::vector<std::vector<agent::domain::FeedIndicator>> rows;
  std::size_t fetched = 0;
  const double decode_start = ThreadCPUSeconds();
  for (const auto& body : bodies) {
    rows.push_back(*agent::rest::DecodeFeedsPage(body));
    fetched += rows.back().size();
  }
  const double decode_seconds = ThreadCPUSeconds() - decode_start;
  // The whole-page check on its own: a full parse of each page, as the decoder makes it.
  simdjson::dom::parser checker;
  const double check_start = ThreadCPUSeconds();
  for (const auto& body : bodies) {
    const simdjson::padded_string padded(body);
    if (checker.parse(padded).error()) fmt::print(stderr, "a page is not valid JSON\n");
  }
  const double check_seconds = ThreadCPUSeconds() - check_start;
  const double upsert_seconds = BareUpsert(rows, dir.path());

  const double path_rate = indicators / path_seconds;
  const double fetch_rate = static_cast<double>(fetched) / fetch_seconds;
  const double upsert_rate = static_cast<double>(fetched) / upsert_seconds;
  fmt::print("indicators            {}\n", indicators);
  fmt::print("page size             {}\n", page);
  fmt::print("download path         {:>10.0f} indicators/s ({:.2f} s)\n", path_rate, path_seconds);
  fmt::print("bare libcurl fetch    {:>10.0f} indicators/s ({:.2f} s, {} fetched)\n", fetch_rate,
             fetch_seconds, fetched);
  fmt::print("bare SQLite upsert    {:>10.0f} indicators/s ({:.2f} s)\n", upsert_rate,
             upsert_seconds);
  fmt::print("path / bare upsert    {:>10.2f} (target at least 0.80)\n", path_rate / upsert_rate);
  fmt::print("peak memory of path   {:>10.1f} MiB (target under 150)\n", peak);
  const double pages = static_cast<double>(bodies.size());
  const double path_per_page = path_seconds / (static_cast<double>(indicators) / page);
  fmt::print("page decode, CPU      {:>10.0f} us per page of {} ({} bytes on average)\n",
             decode_seconds / pages * 1e6, page,
             static_cast<std::size_t>(
                 std::accumulate(bodies.begin(), bodies.end(), std::size_t{0},
                                 [](std::size_t n, const std::string& b) { return n + b.size(); }) /
                 pages));
  fmt::print(
      "whole-page check, CPU {:>10.0f} us per page: {:.1f} % of the path's {:.0f} us per page\n",
      check_seconds / pages * 1e6, 100 * check_seconds / pages / path_per_page,
      path_per_page * 1e6);
  sandbox.Signal(SIGTERM);
  sandbox.Wait(std::chrono::seconds(10));
  curl_global_cleanup();
  return 0;
}
