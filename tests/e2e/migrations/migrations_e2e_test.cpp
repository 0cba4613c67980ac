// The built agent runs the migrations its configuration names against a real ClickHouse server
// before it starts anything else, a migration that cannot run stops the start, and a stop that
// comes while they run ends within its bound.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/clickhouse_server.h"
#include "support/process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWrongPassword = "wrong-Vb83nZt";

const ClickHouseServer& Server() {
  static const ClickHouseServer server;
  return server;
}

struct Credentials {
  std::string address = Server().address();
  std::string password = ClickHouseServer::kPassword;
  std::string database;
};

/// No pipelines; one migration of the directory "migrations" beside the configuration.
std::string Config(const Credentials& c) {
  return fmt::format(R"(amends "modulepath:/pipeline.pkl"

pipelines {{}}
settings {{
  gracefulShutdownDelay = 0.s
  migrations {{
    new {{
      path = "migrations"
      credentials {{
        address = "{}"
        user = "{}"
        password = "{}"
        database = "{}"
      }}
    }}
  }}
}}
)",
                     c.address, ClickHouseServer::kUser, c.password, c.database);
}

/// Every file the agent wrote, and its output: where a password must never show up.
std::string EverythingTheAgentLeft(const TempDir& dir, const Process& agent) {
  std::string all = agent.Stdout() + agent.Stderr();
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "workdir")) {
    if (entry.is_regular_file()) all += ReadFile(entry.path());
  }
  return all;
}

class MigrationsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server().running()) << Server().error();
    database_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Server().CreateDatabase(database_);
  }

  /// "version state count" per line, in version order: what the migrations table of `database`
  /// records; empty before the table exists.
  static std::string Recorded(const std::string& database) {
    if (Server().Query("EXISTS TABLE `" + database + "`.agent_migrations") != "1\n") return "";
    return Server().Query("SELECT version, state, count() FROM `" + database +
                          "`.agent_migrations GROUP BY version, state ORDER BY version, state");
  }

  std::string database_;
};

TEST_F(MigrationsE2E, TheAgentAppliesItsMigrationsBeforeItStartsAndOnlyOnce) {
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    TempDir dir;
    dir.Write("agent.pkl", Config({.database = database_}));
    dir.Write("migrations/1_create.up.sql", "CREATE TABLE notes (text String) ENGINE = TinyLog");
    dir.Write("migrations/2_fill.up.sql",
              "INSERT INTO notes VALUES ('a'); INSERT INTO notes VALUES ('b')");
    Process agent({.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = dir.path()});
    ASSERT_TRUE(WaitFor([&] { return agent.Stderr().find("agent started") != std::string::npos; }))
        << agent.Stderr();
    EXPECT_EQ(Server().Query("SELECT groupArray(text) FROM `" + database_ + "`.notes"),
              "['a','b']\n");
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(std::chrono::seconds(20)), 0) << agent.Stderr();
    EXPECT_EQ(EverythingTheAgentLeft(dir, agent).find(ClickHouseServer::kPassword),
              std::string::npos);
  }
}

TEST_F(MigrationsE2E, AMigrationThatCannotRunStopsTheStartWithStatusOne) {
  struct Case {
    const char* name;
    std::function<void(Credentials&, TempDir&)> arrange;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"wrong password",
       [](Credentials& c, TempDir&) { c.password = kWrongPassword; },
       {"migration: create migrations table: Code: 193, ", "Wrong password for user migrator"}},
      {"unreachable server",
       [](Credentials& c, TempDir&) { c.address = "127.0.0.1:1"; },
       {"migration: create migrations table: clickhouse 127.0.0.1:1: "}},
      {"missing directory",
       [](Credentials&, TempDir& dir) { fs::remove_all(dir.path() / "migrations"); },
       {"migration: read migrations directory 'migrations': No such file or directory"}},
      {"bad statement",
       [](Credentials&, TempDir& dir) {
         dir.Write("migrations/2_bad.up.sql", "CREATE TABLE bad (x UInt8) ENGIN = TinyLog");
       },
       {"migrate: migration 2 (2_bad.up.sql) is left dirty: statement 1 of 1: Code: 62, ",
        "Syntax error", "repair the database by hand"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Credentials credentials{.database = database_};
    dir.Write("migrations/1_ok.up.sql", "SELECT 1");
    c.arrange(credentials, dir);
    dir.Write("agent.pkl", Config(credentials));
    Process agent({.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = dir.path()});
    EXPECT_EQ(agent.Wait(), 1) << agent.Stderr();
    const std::string err = agent.Stderr();
    EXPECT_NE(err.find("FTL failed to start agent"), std::string::npos) << err;
    for (const auto& text : c.want)
      EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;
    const std::string left = EverythingTheAgentLeft(dir, agent);
    EXPECT_EQ(left.find(ClickHouseServer::kPassword), std::string::npos) << left;
    EXPECT_EQ(left.find(kWrongPassword), std::string::npos) << left;
  }
}

// SIGTERM while the first of two migrations runs. The agent stops as it must, within 15 s and with
// status 0: the migration in progress may finish within the grace, and is cut off when it lasts
// longer; no other starts. Only a migration cut off is left dirty.
TEST_F(MigrationsE2E, AStopWhileAMigrationRunsEndsInTimeWithStatusZero) {
  struct Case {
    const char* name;
    std::string first;
    std::string recorded;
  };
  const std::vector<Case> cases = {
      {"a migration that finishes within the grace",
       "SELECT sleep(2);\nCREATE TABLE done (x UInt8) ENGINE = TinyLog",
       "1\tstarted\t1\n1\tapplied\t1\n"},
      // ClickHouse sleeps at most 3 s in one call: 18 s in six statements, beyond the stop's 15 s.
      {"a migration that outlasts the stop",
       "SELECT sleep(3);\nSELECT sleep(3);\nSELECT sleep(3);\nSELECT sleep(3);\n"
       "SELECT sleep(3);\nSELECT sleep(3)",
       "1\tstarted\t1\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string database = database_ + std::to_string(++n);
    Server().CreateDatabase(database);
    TempDir dir;
    dir.Write("agent.pkl", Config({.database = database}));
    dir.Write("migrations/1_first.up.sql", c.first);
    dir.Write("migrations/2_second.up.sql", "CREATE TABLE second (x UInt8) ENGINE = TinyLog");
    Process agent({.args = {AgentBinary(), "-c", "agent.pkl"}, .cwd = dir.path()});
    ASSERT_TRUE(WaitFor([&] { return Recorded(database) == "1\tstarted\t1\n"; })) << agent.Stderr();

    const auto signalled = std::chrono::steady_clock::now();
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(std::chrono::seconds(30)), 0) << agent.Stderr();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(took, std::chrono::seconds(15))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const std::string err = agent.Stderr();
    EXPECT_NE(err.find("INF agent stopped while starting"), std::string::npos) << err;
    EXPECT_EQ(err.find(" ERR "), std::string::npos) << err;
    EXPECT_EQ(err.find(" FTL "), std::string::npos) << err;
    EXPECT_EQ(Recorded(database), c.recorded);
    EXPECT_EQ(Server().Query("EXISTS TABLE `" + database + "`.second"), "0\n")
        << "no migration starts once the stop has begun";
  }
}

}  // namespace
}  // namespace agent::testing
