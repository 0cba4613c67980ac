// Black-box tests of the built `agent` binary: flags, exit statuses, messages and directories.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "support/process.h"

namespace agent::testing {
namespace {

namespace fs = std::filesystem;

// The status starts at -1, which no test here expects, so a run that gave no status cannot pass
// for a real exit.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Puts the binary's path in front as the program name and runs it inside the test's own directory,
// so "workdir" and relative configuration names resolve there and tests do not see each other's
// files. It blocks until Wait returns, so it only suits runs that end by themselves.
Outcome RunAgent(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), AgentBinary());
  Process p({.args = args, .cwd = dir.path()});
  auto status = p.Wait();
  return {status.value_or(-1), p.Stdout(), p.Stderr()};
}

std::string ExampleConfig(const std::string& name) {
  return std::string(AGENT_SOURCE_DIR) + "/examples/" + name;
}

TEST(Command, VersionPrintsTheVersionLineAndTouchesNothing) {
  // The third case shows that the version flag wins over a configuration file that is not there,
  // the fourth that a stray word in front of the flag does not matter.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"-v", "-c", "does-not-exist.pkl"}, {"extra", "--version"}}) {
    TempDir dir;
    Outcome run = RunAgent(dir, args);
    EXPECT_EQ(run.status, 0) << args[0];
    EXPECT_EQ(run.out, "agent v3.0.6\n");
    EXPECT_FALSE(fs::exists(dir.path() / "workdir")) << "no directory is created for --version";
  }
}

TEST(Command, HelpShowsTheDescriptionAndFlags) {
  TempDir dir;
  Outcome run = RunAgent(dir, {"--help"});
  EXPECT_EQ(run.status, 0);
  // Each text is searched for on its own, so the layout and order of the help may change freely.
  for (const char* text : {"cli lumo agent service", "--config", "config file path", "--version",
                           "print agent version"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

TEST(Command, FailuresBeforeAssemblyAreFatalAndCreateNoDirectory) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A missing flag and both ways of giving an empty value share one message, because all of them
  // leave the path empty. An unknown flag and a flag without its value fail earlier, while the
  // command line is read, and get the general message.
  for (const Case& c : std::vector<Case>{{{}, "config file path can not be empty"},
                                         {{"-c", ""}, "config file path can not be empty"},
                                         {{"--config="}, "config file path can not be empty"},
                                         {{"--bogus"}, "failed to launch agent"},
                                         {{"-c"}, "failed to launch agent"}}) {
    TempDir dir;
    Outcome run = RunAgent(dir, c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(std::string("FTL ") + c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "workdir"));
  }
}

TEST(Command, MissingConfigurationFileCreatesTheWorkdirAndFailsToStart) {
  TempDir dir;
  ::umask(022);
  Outcome run = RunAgent(dir, {"-c", "missing.pkl", "ignored", "words"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FTL failed to start agent"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("missing.pkl"), std::string::npos)
      << "the cause names the file: " << run.err;
  for (const char* sub : {"artifacts", "logs", "db", "dump"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "workdir" / sub).c_str(), &st), 0) << sub;
    // The agent inherits the umask of 022 set above, so the result does not depend on the shell
    // that runs the tests. The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0755u) << sub;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "workdir/db/db.sqlite"))
      << "the database is opened before the configuration is evaluated";
}

TEST(Command, DirectoryThatCannotBeCreatedIsReportedByName) {
  TempDir dir;
  fs::create_directories(dir.path() / "workdir");
  // A regular file in the place of workdir/db makes just that step fail. That artifacts and logs
  // exist afterwards and dump does not fixes the order of creation as well.
  WriteFile(dir.path() / "workdir/db", "a file where a directory should be");
  Outcome run = RunAgent(dir, {"-c", "x.pkl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FTL failed to create db directory"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_directory(dir.path() / "workdir/artifacts"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "workdir/logs"));
  EXPECT_FALSE(fs::exists(dir.path() / "workdir/dump")) << "creation stops at the first failure";
}

TEST(Command, EmptyPipelinesRunUntilTerminatedAndExitCleanly) {
  for (int signo : {SIGTERM, SIGINT}) {
    TempDir dir;
    Process p({.args = {AgentBinary(), "-c", ExampleConfig("empty.pkl")}, .cwd = dir.path()});
    // The signal may only be sent once the agent reports that it has started; an earlier one could
    // hit the process before it handles signals and end it with another status.
    ASSERT_TRUE(WaitFor([&] { return p.Stderr().find("agent started") != std::string::npos; }))
        << p.Stderr();
    EXPECT_FALSE(p.Wait(std::chrono::milliseconds(200)).has_value()) << "keeps running";
    p.Signal(signo);
    // Wait gives an optional, so a process still running after 20 s fails this comparison just as
    // a non-zero status does.
    EXPECT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Stderr();
  }
}

// An interval of zero or less would run the generator's job back to back for good; one too large
// to add to the clock must mean "not again", not an overflow into the past.
TEST(Command, ScheduleIntervalsMustBePositiveAndHugeOnesAreHeldAtTheClocksEnd) {
  // The interval is pasted between two raw strings as a bare Pkl expression, so "0.s" arrives as a
  // duration and not as quoted text.
  const auto config = [](const std::string& interval) {
    return R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {
  new {
    name = "csv"
    inputs { new agent.FeedsDBGenerator { name = "replay"; schedule { interval = )" +
           interval + R"( } } }
    sinks { new agent.CSVSink { name = "out"; inputs { "replay" }; columns { "id" } } }
  }
}
)";
  };
  for (const std::string interval : {"0.s", "-1.s"}) {
    TempDir dir;
    WriteFile(dir.path() / "bad.pkl", config(interval));
    Outcome run = RunAgent(dir, {"-c", "bad.pkl"});
    EXPECT_EQ(run.status, 1) << interval;
    // The message prints the duration without the dot: cutting the last two characters of "-1.s"
    // and adding "s" gives "-1s", and "0.s" gives "0s".
    EXPECT_NE(run.err.find("init input implementation: replay: schedule interval must be "
                           "positive, got " +
                           interval.substr(0, interval.size() - 2) + "s"),
              std::string::npos)
        << run.err;
  }
  TempDir dir;
  // 200000 days are about 1.7e19 nanoseconds, while a signed 64-bit count ends near 9.2e18, so the
  // interval does not even fit before it is added to the current time.
  WriteFile(dir.path() / "huge.pkl", config("200000.d"));
  Process p({.args = {AgentBinary(), "-c", "huge.pkl"}, .cwd = dir.path()});
  ASSERT_TRUE(WaitFor([&] { return p.Stderr().find("agent started") != std::string::npos; }))
      << p.Stderr();
  EXPECT_FALSE(p.Wait(std::chrono::milliseconds(300)).has_value()) << p.Stderr();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(std::chrono::seconds(20)), 0) << p.Stderr();
}

TEST(Command, InvalidEnumerationValueFailsToStartWithItsText) {
  TempDir dir;
  WriteFile(dir.path() / "bad.pkl", R"(amends "modulepath:/pipeline.pkl"
import "modulepath:/agent.pkl"

pipelines {
  new {
    name = "nad"
    sinks {
      new agent.NADSink {
        name = "nad"
        sourceName = "nad_sink"
        inputs { "x" }
        server { address = "https://nad.example" }
        color = "purple"
        type = "ip"
        externalKey = "k"
      }
    }
  }
}
)");
  Outcome run = RunAgent(dir, {"-c", "bad.pkl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("FTL failed to start agent"), std::string::npos) << run.err;
  // The backslashes belong to the expected text: the log line carries the cause with its inner
  // quotes escaped.
  EXPECT_NE(run.err.find(R"(illegal: \"purple\" is not a valid NadListColor)"), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace agent::testing
