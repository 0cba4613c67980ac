#pragma once

// The built agent downloading from the built sandbox into its database and replaying into CSV
// files, with the sandbox's control endpoint at hand to script what the platform answers.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/download_pipeline.h"
#include "support/process.h"
#include "support/raw_db.h"
#include "support/sandbox_process.h"

namespace agent::testing {

namespace fs = std::filesystem;

/// What the agent's configuration varies between tests.
struct AgentSettings {
  int page = 1000;
  /// Seconds between runs of the download and of the replay.
  int interval_s = 1;
  /// The "file" block of the CSV sink.
  std::string csv_file = R"(name = "indicators"; mode = "rolling"; maxFiles = 0; maxAge = 0)";
};

class HostileE2E : public ::testing::Test {
 protected:
  static constexpr auto kLong = std::chrono::seconds(120);

  void StartSandbox(int indicators, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--token", "e2e-token"});
    sandbox_ = std::make_unique<SandboxProcess>(dir_.path() / "sandbox", indicators, extra);
    control_ = std::make_unique<httplib::Client>("127.0.0.1", sandbox_->port());
    control_->set_read_timeout(std::chrono::seconds(30));
  }

  /// Sends a control request to the sandbox; fails the test when it is refused.
  std::string Control(const std::string& method, const std::string& path,
                      const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    auto res = control_->send(req);
    EXPECT_TRUE(res) << method << " " << path;
    if (!res) return "";
    EXPECT_EQ(res->status, 200) << method << " " << path << ": " << res->body;
    return res->body;
  }

  std::string Config(const AgentSettings& settings) const {
    return fmt::format(
        R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {{
{download}  new {{
    name = "csv"
    inputs {{
      new agent.FeedsDBGenerator {{ name = "csv_replay"; schedule {{ interval = {interval}.s }} }}
      new agent.FeedsFailedDBGenerator {{ name = "csv_resend"; feedGenName = "csv_replay"; schedule {{ interval = {interval}.s }} }}
    }}
    sinks {{
      new agent.CSVSink {{
        name = "files"
        inputs {{ "csv_replay"; "csv_resend" }}
        columns {{ "id"; "updated_at" }}
        file {{ {file} }}
      }}
    }}
  }}
}}
settings {{ logger {{ logLevel = "info"; logFormat = "json" }}; gracefulShutdownDelay = 100.ms }}
)",
        fmt::arg(
            "download",
            DownloadPipelinePkl({
                .server = fmt::format(
                    R"({{ address = "http://127.0.0.1:{}"; credentials = new agent.JwtAuth {{ token = "e2e-token" }}; retries = 0; timeout = 5.s }})",
                    sandbox_->port()),
                .filter = fmt::format(
                    R"(fields {{ "id"; "type"; "value"; "zone"; "updated_at" }}; pagination {{ limit = {} }})",
                    settings.page),
                .interval = fmt::format("{}.s", settings.interval_s),
                .more = R"(support = "support@example.com")",
            })),
        fmt::arg("interval", settings.interval_s), fmt::arg("file", settings.csv_file));
  }

  void StartAgent(const AgentSettings& settings = {}) {
    fs::create_directories(Workdir());
    WriteFile(Workdir() / "agent.pkl", Config(settings));
    agent_ = std::make_unique<Process>(
        Process::Options{.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = Workdir()});
    ASSERT_TRUE(agent_->started());
  }

  /// Stops the agent with SIGTERM; it must end cleanly.
  void StopAgent() {
    agent_->Signal(SIGTERM);
    EXPECT_EQ(agent_->Wait(std::chrono::seconds(30)), 0) << agent_->Stderr();
  }

  /// Waits for `done` while the agent runs; an agent that exited ends the wait at once.
  bool WaitWhileRunning(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = kLong) {
    WaitFor([&] { return agent_->Wait(std::chrono::milliseconds(0)).has_value() || done(); },
            timeout);
    return done();
  }

  fs::path Workdir() const { return dir_.path() / "agent"; }
  fs::path Artifacts() const { return Workdir() / "workdir/artifacts"; }
  bool HasDatabase() const { return fs::exists(Workdir() / "workdir/db/db.sqlite"); }

  RawDb& Db() {
    if (!db_) db_ = std::make_unique<RawDb>(Workdir() / "workdir/db/db.sqlite");
    return *db_;
  }
  long Count(const std::string& sql) { return std::atol(Db().One(sql).c_str()); }
  long Stored() { return HasDatabase() ? Count("SELECT count(*) FROM feeds") : 0; }

  /// True once a download run found nothing more and the replay cursor passed every stored
  /// indicator.
  bool CaughtUp() {
    return HasDatabase() && Logged("no feeds received from api") &&
           Db().One(
               "SELECT count(*) FROM sink_states WHERE name = 'csv_replay' AND \"from\" >= "
               "(SELECT coalesce(max(updated_at), 0) FROM feeds)") == "1";
  }

  /// Complete CSV rows under the artifacts directory: id -> how many times.
  std::map<std::string, int> Delivered() {
    std::map<std::string, int> ids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Artifacts(), ec)) {
      const std::string text = ReadFile(entry.path());
      std::size_t start = 0;
      for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string row = text.substr(start, end - start);
        std::string id = row.substr(0, row.find(','));
        if (id != "id") ++ids[LowerCase(id)];
      }
    }
    return ids;
  }

  /// The ids the sandbox serves, lower case, from walking every page as a polite client.
  std::set<std::string> Served() {
    std::set<std::string> ids;
    std::string cursor = "1970-01-01T00:00:00Z";
    for (int guard = 0; guard < 100'000; ++guard) {
      auto res = control_->Get("/api/v2/feeds?fields=id,updated_at&limit=1000&updated_at=" +
                                   httplib::detail::encode_query_param(cursor),
                               {{"Authorization", "Bearer e2e-token"}});
      if (!res || res->status != 200) {
        ADD_FAILURE() << "the sandbox did not serve a page";
        return ids;
      }
      // Ids and times are read by hand: the page may hold quirks no JSON parser takes.
      std::size_t found = 0;
      std::string last_time;
      for (std::size_t at = 0; (at = res->body.find("\"id\":\"", at)) != std::string::npos;) {
        at += 6;
        ids.insert(LowerCase(res->body.substr(at, 36)));
        ++found;
        const std::size_t time = res->body.find("\"updated_at\":", at);
        if (time != std::string::npos && res->body.compare(time + 13, 1, "\"") == 0) {
          last_time = res->body.substr(time + 14, res->body.find('"', time + 14) - time - 14);
        }
      }
      if (found == 0) return ids;
      cursor = last_time;
    }
    ADD_FAILURE() << "the walk did not end";
    return ids;
  }

  /// Whether the agent logged a line containing `text` (the JSON form of its logs).
  bool Logged(const std::string& text) const {
    return agent_ && agent_->Stdout().find(text) != std::string::npos;
  }
  std::size_t TimesLogged(const std::string& text) const {
    if (!agent_) return 0;
    const std::string out = agent_->Stdout();
    std::size_t n = 0;
    for (std::size_t at = 0; (at = out.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }

  static std::string LowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  TempDir dir_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> control_;
  std::unique_ptr<Process> agent_;
  std::unique_ptr<RawDb> db_;
};

}  // namespace agent::testing
