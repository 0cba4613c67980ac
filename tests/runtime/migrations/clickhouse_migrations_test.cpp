// Migrations against a real ClickHouse server, started once for this program; every test works
// in a database of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "runtime/migrations.h"
#include "runtime/runtime.h"
#include "support/clickhouse_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace agent::runtime {
namespace {

using agent::testing::ClickHouseServer;
using agent::testing::TempDir;

/// `name` with the characters that end ClickHouse's quoted names and strings escaped.
std::string Escape(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '`' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

const ClickHouseServer& Server() {
  static const ClickHouseServer server;
  return server;
}

/// The server's checks, each test's own database and its migrations directory.
class ClickHouseMigrations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Server().running()) << Server().error();
    database_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Server().CreateDatabase(database_);
  }

  config::Migration Migration() const {
    return {.path = dir_.path().string(),
            .credentials = {.address = Server().address(),
                            .user = ClickHouseServer::kUser,
                            .password = ClickHouseServer::kPassword,
                            .database = database_}};
  }

  /// Runs the migrations of this test's directory, as the runtime does at creation; no stop
  /// comes.
  Status Run() const { return Run(Migration()); }
  static Status Run(const config::Migration& migration) {
    const StopGrace no_stop(Runtime::kStopReserve);
    return RunMigrations(no_stop, std::vector<config::Migration>{migration});
  }

  void AddFile(const std::string& name, const std::string& sql) const { dir_.Write(name, sql); }

  std::string Query(const std::string& sql) const { return Server().Query(sql); }

  /// "version state count" per line, in version order: what the migrations table records.
  std::string Recorded() const {
    return Query("SELECT version, state, count() FROM `" + database_ +
                 "`.agent_migrations GROUP BY version, state ORDER BY version, state");
  }

  bool TableExists(const std::string& table) const {
    return Query("EXISTS TABLE `" + database_ + "`.`" + table + "`") == "1\n";
  }

  /// Runs the migrations on a thread of their own and begins a stop, which must be over in
  /// `stop_bound`, once version 1 has started; returns what they came to, and when.
  struct Stopped {
    Status result;
    /// From the beginning of the stop to the end of the migrations.
    std::chrono::milliseconds took{0};
  };
  Stopped StopWhileVersionOneRuns(std::chrono::seconds stop_bound) const {
    StopGrace stop(Runtime::kStopReserve);
    auto running = std::async(std::launch::async, [&] {
      return RunMigrations(stop, std::vector<config::Migration>{Migration()});
    });
    EXPECT_TRUE(agent::testing::WaitFor([&] {
      return TableExists("agent_migrations") &&
             Query("SELECT count() FROM `" + database_ + "`.agent_migrations WHERE version = 1") ==
                 "1\n";
    }));
    const auto begun = Clock::now();
    auto [stop_ctx, cancel] = WithTimeout(Context(), stop_bound);
    stop.Begin(stop_ctx);
    Stopped stopped{running.get()};
    stopped.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
    EXPECT_FALSE(stopped.result);
    if (!stopped.result) {
      EXPECT_TRUE(StoppedBy(stopped.result.error(), stop.Stopping())) << "a stop, not a failure";
    }
    return stopped;
  }

  TempDir dir_;
  std::string database_;
};

TEST_F(ClickHouseMigrations, ApplyNewFilesInVersionOrderAndOnlyOnce) {
  AddFile("1_create_events.up.sql",
          "CREATE TABLE events (note String) ENGINE = TinyLog;\n"
          "INSERT INTO events VALUES ('one');\n");
  AddFile("2_seed.up.sql",
          "-- a seed; with a semicolon in this comment\n"
          "INSERT INTO events VALUES ('two; with a semicolon');\n"
          "/* and another; here */ INSERT INTO events VALUES ('it''s two');");
  AddFile("2_seed.down.sql", "DROP TABLE events");
  AddFile("10_later.up.sql", "INSERT INTO events VALUES ('ten')");
  AddFile("README.md", "not a migration; never sent");

  ASSERT_TRUE(Run()) << "first start";
  // Numeric order: 10 after 2, although "10_" sorts before "2_" as text.
  const std::string after_first = "['one','two; with a semicolon','it\\'s two','ten']\n";
  EXPECT_EQ(Query("SELECT groupArray(note) FROM `" + database_ + "`.events"), after_first);
  EXPECT_EQ(Recorded(),
            "1\tstarted\t1\n1\tapplied\t1\n2\tstarted\t1\n2\tapplied\t1\n"
            "10\tstarted\t1\n10\tapplied\t1\n");

  ASSERT_TRUE(Run()) << "second start";
  EXPECT_EQ(Query("SELECT groupArray(note) FROM `" + database_ + "`.events"), after_first)
      << "nothing is applied twice";
  EXPECT_EQ(Recorded(),
            "1\tstarted\t1\n1\tapplied\t1\n2\tstarted\t1\n2\tapplied\t1\n"
            "10\tstarted\t1\n10\tapplied\t1\n");

  // A file added later runs alone, even with a version below the highest applied one.
  AddFile("5_late.up.sql", "INSERT INTO events VALUES ('five')");
  ASSERT_TRUE(Run()) << "third start";
  EXPECT_EQ(Query("SELECT groupArray(note) FROM `" + database_ + "`.events"),
            "['one','two; with a semicolon','it\\'s two','ten','five']\n");
  EXPECT_EQ(Recorded(),
            "1\tstarted\t1\n1\tapplied\t1\n2\tstarted\t1\n2\tapplied\t1\n"
            "5\tstarted\t1\n5\tapplied\t1\n10\tstarted\t1\n10\tapplied\t1\n");
  EXPECT_EQ(Query("SELECT file FROM `" + database_ +
                  "`.agent_migrations WHERE version = 5 AND state = 'applied'"),
            "5_late.up.sql\n");
}

TEST_F(ClickHouseMigrations, ARefusedStatementStopsTheStartAndLeavesItsVersionDirty) {
  AddFile("1_ok.up.sql", "CREATE TABLE ok (x UInt8) ENGINE = TinyLog");
  AddFile("2_bad.up.sql", "CREATE TABLE bad (x UInt8) ENGIN = TinyLog;\nSELECT 1");
  AddFile("3_after.up.sql", "CREATE TABLE after (x UInt8) ENGINE = TinyLog");

  auto failed = Run();
  ASSERT_FALSE(failed);
  const std::string& message = failed.error().message();
  EXPECT_EQ(
      message.rfind(
          "migrate: migration 2 (2_bad.up.sql) is left dirty: statement 1 of 2: Code: 62, ", 0),
      0u)
      << message;
  EXPECT_NE(message.find("Syntax error"), std::string::npos) << "ClickHouse's own message";
  EXPECT_NE(message.find("repair the database by hand"), std::string::npos) << message;
  EXPECT_TRUE(TableExists("ok"));
  EXPECT_FALSE(TableExists("after")) << "nothing after the failed migration runs";
  EXPECT_EQ(Recorded(), "1\tstarted\t1\n1\tapplied\t1\n2\tstarted\t1\n");

  // The operator saw that nothing of it took effect, fixed the file and says so, as the message
  // asks: the fixed file runs on the next start.
  AddFile("2_bad.up.sql", "CREATE TABLE bad (x UInt8) ENGINE = TinyLog;\nSELECT 1");
  Query("INSERT INTO `" + database_ +
        "`.agent_migrations (version, file, state) VALUES (2, '2_bad.up.sql', 'withdrawn')");
  ASSERT_TRUE(Run()) << "after the fix";
  EXPECT_TRUE(TableExists("bad"));
  EXPECT_TRUE(TableExists("after"));
}

// A statement the server refused may still have changed the database: CREATE TABLE ... AS SELECT
// keeps the table it made when filling it fails (so would an INSERT ... SELECT stopped by a limit
// keep what it wrote, or an ON CLUSTER statement that timed out go on running on the hosts). Its
// version is left dirty like any other failure, and is not run again by itself.
TEST_F(ClickHouseMigrations, AVersionWhoseFirstStatementWasRefusedIsNotRunAgainByItself) {
  AddFile("1_copy.up.sql",
          "CREATE TABLE copy ENGINE = Log AS SELECT throwIf(number = 5000) + number AS x "
          "FROM system.numbers LIMIT 10000 SETTINGS max_block_size = 1000");
  auto first = Run();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message().rfind(
                "migrate: migration 1 (1_copy.up.sql) is left dirty: statement 1 of 1: ", 0),
            0u)
      << first.error().message();
  EXPECT_TRUE(TableExists("copy")) << "the refused statement made its table all the same";

  auto second = Run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message().rfind("migrate: migration 1 (1_copy.up.sql) is dirty: ", 0),
            0u)
      << second.error().message();
  EXPECT_EQ(Recorded(), "1\tstarted\t1\n");
}

// The migrations table is created on the cluster only when this server lacks it: a start with
// nothing new sends no distributed DDL, which waits for every host of the cluster (and cannot run
// here at all). A missing table is still created on the cluster.
TEST_F(ClickHouseMigrations, TheTableIsCreatedOnTheClusterOnlyWhenItIsMissing) {
  AddFile("1_create.up.sql", "CREATE TABLE t (x UInt8) ENGINE = TinyLog");
  ASSERT_TRUE(Run()) << "a first start that made the table";
  auto migration = Migration();
  migration.clusterName = ClickHouseServer::kCluster;
  auto again = Run(migration);
  EXPECT_TRUE(again) << again.error().message();

  migration.credentials.database = database_ + "_fresh";
  Server().CreateDatabase(migration.credentials.database);
  auto fresh = Run(migration);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message().rfind("migration: create migrations table: Code: 49, ", 0), 0u)
      << "the creation was sent ON CLUSTER: " << fresh.error().message();
}

TEST_F(ClickHouseMigrations, APartlyAppliedVersionStaysDirtyAndIsNeverRunTwice) {
  Query("CREATE TABLE `" + database_ + "`.counter (x UInt8) ENGINE = TinyLog");
  AddFile("1_half.up.sql",
          "INSERT INTO counter VALUES (1);\n"
          "INSERT INTO no_such_table VALUES (1);\n");
  AddFile("2_next.up.sql", "CREATE TABLE next (x UInt8) ENGINE = TinyLog");

  auto first = Run();
  ASSERT_FALSE(first);
  EXPECT_EQ(
      first.error().message().rfind(
          "migrate: migration 1 (1_half.up.sql) is left dirty: statement 2 of 2: Code: 60, ", 0),
      0u)
      << first.error().message();

  auto second = Run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "migrate: migration 1 (1_half.up.sql) is dirty: it was started and did not finish, so "
            "part of it may have taken effect; repair the database by hand, then record the "
            "version in the migrations table as 'applied' (done) or 'withdrawn' (to run it "
            "again)");
  EXPECT_EQ(Query("SELECT count() FROM `" + database_ + "`.counter"), "1\n")
      << "the statement that took effect ran once";
  EXPECT_FALSE(TableExists("next")) << "a dirty version stops everything after it";

  // The operator finished it by hand and says so, as the message asks.
  Query("INSERT INTO `" + database_ +
        "`.agent_migrations (version, file, state) VALUES (1, '1_half.up.sql', 'applied')");
  ASSERT_TRUE(Run());
  EXPECT_TRUE(TableExists("next"));
  EXPECT_EQ(Query("SELECT count() FROM `" + database_ + "`.counter"), "1\n");
}

// A stop that comes while a migration runs lets it finish within the grace, and starts no other:
// nothing is left dirty, and the next start goes on where this one stopped.
TEST_F(ClickHouseMigrations, AStopLetsTheMigrationInProgressFinishAndStartsNoOther) {
  AddFile("1_slow.up.sql",
          "SELECT sleep(1);\nCREATE TABLE slow (x UInt8) ENGINE = TinyLog;\nSELECT sleep(1)");
  AddFile("2_next.up.sql", "CREATE TABLE next (x UInt8) ENGINE = TinyLog");

  const Stopped stopped = StopWhileVersionOneRuns(std::chrono::seconds(15));
  EXPECT_EQ(stopped.result.error().message(),
            "migrate: stopped before migration 2 (2_next.up.sql): context canceled");
  EXPECT_EQ(Recorded(), "1\tstarted\t1\n1\tapplied\t1\n");
  EXPECT_TRUE(TableExists("slow"));
  EXPECT_FALSE(TableExists("next"));

  ASSERT_TRUE(Run()) << "the next start";
  EXPECT_TRUE(TableExists("next"));
}

// A migration that outlasts the grace is cut off in time, whatever its statements still had to
// do: the stop must end within its bound. The statement cut off may go on on the server, so its
// version is left dirty, as after any statement that did not finish.
TEST_F(ClickHouseMigrations, AStopCutsOffAMigrationThatOutlastsTheGraceAndLeavesItDirty) {
  // ClickHouse sleeps at most 3 s in one call: twelve seconds in four statements.
  AddFile("1_long.up.sql", "SELECT sleep(3);\nSELECT sleep(3);\nSELECT sleep(3);\nSELECT sleep(3)");
  AddFile("2_next.up.sql", "CREATE TABLE next (x UInt8) ENGINE = TinyLog");

  // The grace ends a second after the stop begins.
  const Stopped stopped = StopWhileVersionOneRuns(Runtime::kStopReserve + std::chrono::seconds(1));
  EXPECT_LT(stopped.took, std::chrono::seconds(4)) << "the statements had 12 s to go";
  const std::string& message = stopped.result.error().message();
  EXPECT_EQ(message.rfind("migrate: migration 1 (1_long.up.sql) is left dirty: statement 1 of 4: "
                          "clickhouse " +
                              Server().address() + ": context canceled; repair the database",
                          0),
            0u)
      << message;
  EXPECT_EQ(Recorded(), "1\tstarted\t1\n");
  EXPECT_FALSE(TableExists("next"));
}

TEST_F(ClickHouseMigrations, TheTableTakesTheConfiguredEngineAndNamesStayNames) {
  struct Case {
    std::string database;
    std::string engine;
    std::string want_engine;
  };
  // Names that would end a quoted identifier or string if they were pasted in unquoted.
  const std::vector<Case> cases = {
      {database_, "", "TinyLog"},
      {database_ + "_log", "Log", "Log"},
      {database_ + "_odd`name\\", "MergeTree ORDER BY version", "MergeTree"},
  };
  AddFile("1_o'brien's \\ table.up.sql", "CREATE TABLE t (x UInt8) ENGINE = TinyLog");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    if (c.database != database_) Query("CREATE DATABASE `" + Escape(c.database) + "`");
    auto migration = Migration();
    migration.credentials.database = c.database;
    migration.engine = c.engine;
    auto ran = Run(migration);
    ASSERT_TRUE(ran) << ran.error().message();
    const std::string literal = "'" + Escape(c.database) + "'";
    EXPECT_EQ(Query("SELECT engine FROM system.tables WHERE database = " + literal +
                    " AND name = 'agent_migrations'"),
              c.want_engine + "\n");
    EXPECT_EQ(
        Query("SELECT count() FROM system.tables WHERE database = " + literal + " AND name = 't'"),
        "1\n");
    EXPECT_EQ(Query("SELECT file FROM `" + Escape(c.database) +
                    "`.agent_migrations WHERE state = 'applied' FORMAT TSVRaw"),
              "1_o'brien's \\ table.up.sql\n");
  }
}

TEST_F(ClickHouseMigrations, FailuresBeforeAnyMigrationRunsAreMigrationErrors) {
  AddFile("1_create.up.sql", "CREATE TABLE t (x UInt8) ENGINE = TinyLog");
  const std::string closed_port = "127.0.0.1:1";
  struct Case {
    const char* name;
    std::function<void(config::Migration&)> change;
    std::string want_prefix;
    std::string want_text;
  };
  const std::vector<Case> cases = {
      {"unreachable server", [&](config::Migration& m) { m.credentials.address = closed_port; },
       "migration: create migrations table: clickhouse 127.0.0.1:1: ",
       "Couldn't connect to server"},
      {"wrong password", [](config::Migration& m) { m.credentials.password = "wrong-Jx42pQ"; },
       "migration: create migrations table: Code: 193, ", "Wrong password for user migrator"},
      {"unknown user", [](config::Migration& m) { m.credentials.user = "nobody"; },
       "migration: create migrations table: Code: 192, ", "Unknown user nobody"},
      {"missing database", [](config::Migration& m) { m.credentials.database = "absent_db"; },
       "migration: create migrations table: Code: 81, ", "Database absent_db doesn't exist"},
      {"unknown engine", [](config::Migration& m) { m.engine = "NoSuchEngine"; },
       "migration: create migrations table: Code: 56, ", "Unknown table engine NoSuchEngine"},
      {"cluster the server does not know", [](config::Migration& m) { m.clusterName = "nowhere"; },
       "migration: create migrations table: Code: 170, ", "Requested cluster 'nowhere' not found"},
      {"missing directory", [](config::Migration& m) { m.path += "/absent"; },
       "migration: read migrations directory '", "/absent': No such file or directory"},
      {"address with a scheme",
       [](config::Migration& m) { m.credentials.address = "http://" + m.credentials.address; },
       "migration: invalid clickhouse address 'http://", "': want host:port"},
      {"credentials in the address",
       [](config::Migration& m) {
         m.credentials.address = "migrator:" + m.credentials.password + "@" + m.credentials.address;
       },
       "migration: invalid clickhouse address: ", "not in the address"},
      {"another driver", [](config::Migration& m) { m.driver = "postgres"; },
       "migration: unsupported migration driver 'postgres'", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto migration = Migration();
    c.change(migration);
    auto failed = Run(migration);
    ASSERT_FALSE(failed);
    const std::string& message = failed.error().message();
    EXPECT_EQ(message.rfind(c.want_prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.want_text), std::string::npos) << message;
    EXPECT_EQ(message.find(ClickHouseServer::kPassword), std::string::npos) << message;
    EXPECT_EQ(message.find("wrong-Jx42pQ"), std::string::npos) << message;
  }
  EXPECT_FALSE(TableExists("agent_migrations")) << "no case got as far as the table";
  EXPECT_FALSE(TableExists("t"));
}

TEST_F(ClickHouseMigrations, SeveralMigrationsRunInConfigurationOrder) {
  // The second, in a database of its own, fills a table that only the first creates.
  TempDir second;
  AddFile("1_create.up.sql", "CREATE TABLE shared (x UInt8) ENGINE = TinyLog");
  second.Write("1_fill.up.sql", "INSERT INTO `" + database_ + "`.shared VALUES (7)");
  auto first = Migration();
  auto then = Migration();
  then.path = second.path().string();
  then.credentials.database = database_ + "_second";
  Server().CreateDatabase(then.credentials.database);
  const StopGrace no_stop(Runtime::kStopReserve);
  ASSERT_TRUE(RunMigrations(no_stop, std::vector<config::Migration>{first, then}).has_value());
  EXPECT_EQ(Query("SELECT groupArray(x) FROM `" + database_ + "`.shared"), "[7]\n");
}

}  // namespace
}  // namespace agent::runtime
