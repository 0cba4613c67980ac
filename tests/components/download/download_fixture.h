#pragma once

// A download path on real parts: an in-process sandbox platform on a free port, a real SQLite
// file, the feeds and domains services, and a pump that hands each value a generator emits to a
// sink, as the runtime's queues would.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <thread>

#include "repository/database.h"
#include "repository/feeds_repo.h"
#include "repository/state_repos.h"
#include "runtime/acknowledgeable.h"
#include "runtime/dependencies.h"
#include "sandbox/server.h"
#include "support/process.h"
#include "transport/rest/test_server.h"

namespace agent::components::testing {

using rest::testing::CaptureWriter;
using rest::testing::LogLine;

/// Runs `generate` on a thread of its own and hands every value it emits to `consume`; stops
/// both on destruction.
class Pipeline {
 public:
  Pipeline(std::function<void(const Context&, runtime::Queue&)> generate,
           std::function<void(runtime::Payload)> consume) {
    auto [ctx, cancel] = WithCancel(Context());
    cancel_ = cancel;
    generator_ = std::jthread([this, ctx = ctx, generate = std::move(generate)] {
      generate(ctx, queue_);
      queue_.Close();
    });
    pump_ = std::jthread([this, consume = std::move(consume)] {
      while (auto value = queue_.Receive()) consume(*std::move(value));
    });
  }
  ~Pipeline() { Stop(); }

  void Stop() {
    cancel_();
    if (generator_.joinable()) generator_.join();
    if (pump_.joinable()) pump_.join();
  }

 private:
  runtime::Queue queue_{1};
  CancelFunc cancel_;
  std::jthread generator_;
  std::jthread pump_;
};

class DownloadFixture : public ::testing::Test {
 protected:
  void StartPlatform(sandbox::SandboxOptions options) {
    sandbox_ = std::make_unique<sandbox::Sandbox>(std::move(options));
    ASSERT_TRUE(sandbox_->Start());
    control_ = std::make_unique<httplib::Client>(sandbox_->url());
  }

  void SetUp() override {
    auto db = repository::NewSQLiteDB(DatabasePath());
    ASSERT_TRUE(db);
    db_ = *db;
    deps_.feeds = *repository::NewFeeds(db_);
    deps_.feeds_state = *repository::NewFeedsState(db_);
    deps_.domains_state = *repository::NewDomainsState(db_);
  }

  std::string DatabasePath() const { return (dir_.path() / "db.sqlite").string(); }

  config::ServerCfg Server() const {
    config::ServerCfg server;
    server.address = sandbox_->url();
    server.retries = 0;
    server.timeout = {2, "s"};
    return server;
  }

  /// POSTs or PUTs a control request to the sandbox; fails the test when it is refused.
  void Control(const std::string& method, const std::string& path, const std::string& body) {
    auto res = method == "PUT" ? control_->Put(path, body, "application/json")
                               : control_->Post(path, body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  log::Logger Logger() const { return log::Logger(logs_, log::Level::Debug); }

  /// Lines with this message, at any level.
  std::vector<LogLine> Logged(log::Level level, const std::string& message) const {
    std::vector<LogLine> out;
    for (auto& line : logs_->Lines(level)) {
      if (line.message == message) out.push_back(line);
    }
    return out;
  }

  bool Eventually(const std::function<bool()>& condition) {
    return agent::testing::WaitFor(condition, std::chrono::seconds(60));
  }

  /// One integer from a query on a connection of the test's own.
  std::int64_t Query(const std::string& sql) const {
    sqlite3* conn = nullptr;
    sqlite3_open_v2(DatabasePath().c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(conn);
    return value;
  }

  agent::testing::TempDir dir_;
  std::shared_ptr<repository::Database> db_;
  runtime::Dependencies deps_;
  std::unique_ptr<sandbox::Sandbox> sandbox_;
  std::unique_ptr<httplib::Client> control_;
  std::shared_ptr<CaptureWriter> logs_ = std::make_shared<CaptureWriter>();
};

}  // namespace agent::components::testing
