// The download path end to end: the built agent downloads from the built sandbox into its
// database, is killed with SIGKILL half-way through, and is started again.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "support/download_pipeline.h"
#include "support/process.h"
#include "support/sandbox_process.h"
#include "tools/rfc3339/rfc3339.h"
#include "transport/rest/page_decode.h"

namespace agent::testing {
namespace {

constexpr int kIndicators = 60'000;

std::string Config(int port) {
  return fmt::format(
      R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
{}}}
settings {{ logger {{ logLevel = "info"; logFormat = "json" }} }}
)",
      DownloadPipelinePkl({
          .server = fmt::format(
              R"({{ address = "http://127.0.0.1:{}"; credentials = new agent.NoAuth {{}}; retries = 0 }})",
              port),
          .filter = "pagination { limit = 1000 }",
          .interval = "1.h",
          .more = R"(support = "support@example.com")",
      }));
}

/// A read-only look at the agent's database with a connection of the test's own.
class Database {
 public:
  explicit Database(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::int64_t Integer(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  }
  std::set<std::string> Texts(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    std::set<std::string> values;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      while (sqlite3_step(stmt) == SQLITE_ROW) {
        values.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
      }
    }
    sqlite3_finalize(stmt);
    return values;
  }
  std::string Text(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      if (text != nullptr) value = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
    return value;
  }

 private:
  sqlite3* db_ = nullptr;
};

/// The ids of every indicator the platform serves up to and including `cursor`, read page by page
/// as the agent reads them.
std::set<std::string> ServedUpTo(int port, std::int64_t cursor) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::seconds(30));
  std::set<std::string> ids;
  std::int64_t from = 0;
  while (true) {
    const std::string path =
        "/api/v2/feeds?limit=1000&direction_sort=ASC&fields=id,updated_at&" +
        httplib::detail::encode_query_param("updated_at") + "=" +
        httplib::detail::encode_query_param(rfc3339::Format(from, 0, rfc3339::Fraction::Trimmed));
    auto res = client.Get(path);
    if (!res || res->status != 200) {
      ADD_FAILURE() << "the sandbox did not answer " << path;
      return ids;
    }
    auto page = rest::DecodeFeedsPage(res->body);
    if (!page) {
      ADD_FAILURE() << page.error().message();
      return ids;
    }
    if (page->empty()) return ids;
    for (const auto& feed : *page) {
      if (feed.UpdatedAt > cursor) return ids;
      ids.insert(feed.ID.String());
    }
    from = page->back().UpdatedAt;
  }
}

class DownloadE2E : public ::testing::Test {
 protected:
  std::filesystem::path Workdir() const { return dir_.path() / "agent"; }
  std::filesystem::path DatabasePath() const { return Workdir() / "workdir" / "db" / "db.sqlite"; }

  std::unique_ptr<Process> StartAgent() {
    return std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "download.pkl"}, .cwd = Workdir()});
  }

  TempDir dir_;
};

TEST_F(DownloadE2E, KilledMidDownloadLosesNothingUpToTheCursorAndFinishesAfterRestart) {
  // Slow answers stretch the download over many seconds, so the kill lands in the middle.
  SandboxProcess sandbox(dir_.path() / "sandbox", kIndicators, {"--latency-ms", "40"});
  std::filesystem::create_directories(Workdir());
  WriteFile(Workdir() / "download.pkl", Config(sandbox.port()));

  auto agent = StartAgent();
  ASSERT_TRUE(agent->started());
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!std::filesystem::exists(DatabasePath())) return false;
        return Database(DatabasePath()).Integer(R"(SELECT "from" FROM feeds_states)") > 0;
      },
      std::chrono::seconds(60)))
      << agent->Stderr() << agent->Stdout();
  // Let a few more pages land, then kill without any chance to clean up.
  WaitFor([&] { return Database(DatabasePath()).Integer("SELECT count(*) FROM feeds") >= 5000; },
          std::chrono::seconds(30));
  agent->Signal(SIGKILL);
  ASSERT_EQ(agent->Wait(), 128 + SIGKILL);

  {
    const Database db(DatabasePath());
    EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
    const std::int64_t cursor = db.Integer(R"(SELECT "from" FROM feeds_states)");
    const std::int64_t stored = db.Integer("SELECT count(*) FROM feeds");
    ASSERT_GT(cursor, 0);
    ASSERT_LT(stored, kIndicators) << "the kill came too late to test anything";
    // Every page up to the cursor was stored before the cursor moved, so everything the platform
    // serves up to the cursor is in the database. A page after it may or may not have landed.
    const std::set<std::string> served = ServedUpTo(sandbox.port(), cursor);
    EXPECT_FALSE(served.empty());
    EXPECT_TRUE(served ==
                db.Texts(fmt::format("SELECT id FROM feeds WHERE updated_at <= {}", cursor)))
        << served.size() << " indicators served up to the cursor";
  }

  agent = StartAgent();
  ASSERT_TRUE(WaitFor(
      [&] { return Database(DatabasePath()).Integer("SELECT count(*) FROM feeds") == kIndicators; },
      std::chrono::seconds(120)))
      << agent->Stderr() << agent->Stdout();
  ASSERT_TRUE(WaitFor([&] {
    return agent->Stdout().find("no feeds received from api") != std::string::npos;
  })) << agent->Stdout();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(std::chrono::seconds(20)), 0) << agent->Stderr();

  const Database db(DatabasePath());
  EXPECT_EQ(db.Text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(db.Integer("SELECT count(DISTINCT id) FROM feeds"), kIndicators);
  EXPECT_EQ(db.Integer(R"(SELECT "from" FROM feeds_states)"),
            db.Integer("SELECT max(updated_at) FROM feeds"));
}

}  // namespace
}  // namespace agent::testing
