/*
 * Checks evaluation of Pkl modules by running a pkl server process, and the lookup of the command
 * and the schema directory. Tests write module files into a temporary directory, call
 * EvaluateModule with Options and inspect either the returned bytes or the error text. Shell
 * scripts take the place of pkl where a test needs to see its arguments, a silent process or an
 * early exit. Some tests set environment variables of the test process, and unset them before the
 * checks on the result, which can leave the test early.
 */
#include "pkl/evaluator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <httplib.h>
#include <chrono>
#include <msgpack.hpp>
#include <string>
#include <thread>

#include "pkl/pkl_paths.h"
#include "support/temp_dir.h"

namespace agent::pkl {
namespace {

using agent::testing::PklBinary;
using agent::testing::ReadFile;
using agent::testing::SchemaDir;
using agent::testing::TempDir;

// Without an argument the test's own pkl is used; std::nullopt leaves pklExec unset, which makes
// EvaluateModule take the command from PKL_EXEC.
EvaluatorOptions Options(std::optional<std::string> pklExec = PklBinary()) {
  EvaluatorOptions options;
  options.schemaDir = SchemaDir();
  options.pklExec = std::move(pklExec);
  return options;
}

TEST(EvaluatorCommand, SplitsPklExecAndAppendsServer) {
  struct Case {
    std::string pklExec;
    std::vector<std::string> want;
  };
  // The text is split at whitespace and "server" is added as the last word; a blank text falls
  // back to pkl. In the java row the first --server is dropped, the second stays, and the added
  // word follows it.
  const Case cases[] = {
      {"", {"pkl", "server"}},
      {"   ", {"pkl", "server"}},
      {"/opt/pkl/bin/pkl", {"/opt/pkl/bin/pkl", "server"}},
      {"/opt/pkl/bin/pkl --server", {"/opt/pkl/bin/pkl", "server"}},
      // Only the first " --server" goes; later words stay in order.
      {"java -jar pkl.jar --server --color never --server",
       {"java", "-jar", "pkl.jar", "--color", "never", "--server", "server"}},
      {"\tpkl \t --no-cache\n", {"pkl", "--no-cache", "server"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EvaluatorCommand(c.pklExec), c.want) << "PKL_EXEC=" << c.pklExec;
  }
}

TEST(Evaluator, EvaluatesAModuleIntoPklBinaryEncoding) {
  const TempDir dir;
  const auto file =
      dir.Write("config with space.pkl", "amends \"modulepath:/pipeline.pkl\"\npipelines {}\n");
  auto bytes = EvaluateModule(file, Options());
  ASSERT_TRUE(bytes) << bytes.error().message();

  // root refers to memory owned by handle, so handle has to stay in scope while root is read.
  auto handle = msgpack::unpack(bytes->data(), bytes->size());
  const auto& root = handle.get();
  ASSERT_EQ(root.type, msgpack::type::ARRAY);
  ASSERT_GE(root.via.array.size, 4u);
  EXPECT_EQ(root.via.array.ptr[0].as<int>(), 0x01);                // an object: the module
  EXPECT_EQ(root.via.array.ptr[1].as<std::string>(), "pipeline");  // the amended module
}

TEST(Evaluator, EnvResourcesReadTheAgentsEnvironment) {
  const TempDir dir;
  const auto file = dir.Write("env.pkl", "token = read(\"env:AGENT_PKL_ENV_TEST\")\n");
  // Restored before the next test of this executable.
  ASSERT_EQ(::setenv("AGENT_PKL_ENV_TEST", "tok=en value", 1), 0);
  auto bytes = EvaluateModule(file, Options());
  ::unsetenv("AGENT_PKL_ENV_TEST");
  ASSERT_TRUE(bytes) << bytes.error().message();
  // The value holds an equals sign and a space, so finding it whole shows that it was not cut at
  // either.
  EXPECT_NE(bytes->find("tok=en value"), std::string::npos);

  auto missing = EvaluateModule(file, Options());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("env:AGENT_PKL_ENV_TEST"), std::string::npos)
      << missing.error().message();
}

TEST(Evaluator, ModulesAndResourcesMayComeOverPlainHTTP) {
  httplib::Server server;
  server.Get("/shared.pkl", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("token = \"from-a-module\"\n", "text/plain");
  });
  server.Get("/note.txt", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from-a-resource", "text/plain");
  });
  // Binding first makes the port known before the module text is built and the serving thread
  // starts.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::jthread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const TempDir dir;
  const auto file =
      dir.Write("remote.pkl", "import \"" + base + "/shared.pkl\"\n" + "a = shared.token\n" +
                                  "b = read(\"" + base + "/note.txt\").text\n");
  auto bytes = EvaluateModule(file, Options());
  // Stopped before the assertion: a failed ASSERT returns at once, and the jthread destructor
  // would then wait for a server still listening.
  server.stop();
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_NE(bytes->find("from-a-module"), std::string::npos);
  EXPECT_NE(bytes->find("from-a-resource"), std::string::npos);
}

TEST(Evaluator, KeepsPklErrorTextForBadModules) {
  const TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string want;
  };
  const Case cases[] = {
      {"missing file", dir.path() / "absent.pkl", "Cannot find module"},
      {"syntax error", dir.Write("broken.pkl", "pipelines {\n"), "Pkl Error"},
      {"type error", dir.Write("typed.pkl", "amends \"modulepath:/pipeline.pkl\"\npipelines = 5\n"),
       "Expected value of type"},
  };
  for (const auto& c : cases) {
    auto result = EvaluateModule(c.file, Options());
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().message().find(c.want), std::string::npos)
        << c.name << ": " << result.error().message();
  }
}

TEST(Evaluator, NamesTheCommandAndPklExecWhenItCannotStart) {
  const TempDir dir;
  const auto file = dir.Write("empty.pkl", "x = 1\n");
  // The flag is dropped and server is added, so the error quotes the command as built, not the
  // text given here.
  auto result = EvaluateModule(file, Options("/nonexistent/bin/pkl --server"));
  ASSERT_FALSE(result);
  const auto& text = result.error().message();
  EXPECT_NE(text.find("\"/nonexistent/bin/pkl server\""), std::string::npos) << text;
  EXPECT_NE(text.find("PKL_EXEC"), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

TEST(Evaluator, ReadsPklExecFromTheEnvironmentAndDropsServerFlag) {
  const TempDir dir;
  const auto argsFile = dir.path() / "args";
  // The script writes its arguments to a file, one per line, then becomes the real pkl through
  // exec, so the evaluation still works. A file holding just "server" shows that the flag was
  // removed.
  const auto wrapper = dir.Write("wrapper.sh",
                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argsFile.string() +
                                     "'\nexec " + PklBinary() + " \"$@\"\n",
                                 true);
  const auto file = dir.Write("plain.pkl", "x = 1\n");
  // Restored before the next test of this executable.
  ASSERT_EQ(::setenv("PKL_EXEC", (wrapper.string() + " --server").c_str(), 1), 0);
  auto result = EvaluateModule(file, Options(std::nullopt));
  ::unsetenv("PKL_EXEC");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(ReadFile(argsFile), "server\n");
}

// The stat line has the form "pid (name) state ...". The name may itself contain a parenthesis, so
// the last one is searched for; in "42 (sleep) Z 1" it is at index 9 and the state at 9 + 2 = 11.
// An empty read counts as gone.
bool ProcessGone(pid_t pid) {
  // A killed process that is not ours to reap may linger as a zombie; that counts as gone.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(Evaluator, StopsTheWholeProcessGroupWhenTheTimeLimitPasses) {
  const TempDir dir;
  const auto pidFile = dir.path() / "grandchild";
  // The shell starts one sleep in the background, notes its pid, then turns into a second sleep.
  // Killing the direct child alone would leave the first one running.
  const auto silent = dir.Write(
      "silent.sh", "#!/bin/sh\nsleep 60 &\necho $! > '" + pidFile.string() + "'\nexec sleep 60\n",
      true);
  const auto file = dir.Write("plain.pkl", "x = 1\n");
  auto options = Options(silent.string());
  // Must leave the script time to write the pid file, yet stay far below its 60-second sleeps.
  options.timeout = std::chrono::milliseconds(500);

  auto result = EvaluateModule(file, options);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("gave no answer within 500 ms"), std::string::npos)
      << result.error().message();

  const pid_t grandchild = std::stoi(ReadFile(pidFile));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The kill may take a moment to show, so the state is polled. The 10-second limit is well below
  // the 60 seconds of sleep, so a process that ended by itself does not pass as killed.
  while (!ProcessGone(grandchild) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ProcessGone(grandchild)) << "process " << grandchild << " outlived the evaluator";
}

TEST(Evaluator, ReportsAnEvaluatorThatEndsWithoutAnswering) {
  const TempDir dir;
  const auto quitter = dir.Write("quit.sh", "#!/bin/sh\nexit 3\n", true);
  auto result = EvaluateModule(dir.Write("plain.pkl", "x = 1\n"), Options(quitter.string()));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("ended without answering (exit status 3)"),
            std::string::npos)
      << result.error().message();
}

TEST(SchemaDir, FoundBesideABuildTreeOrAnInstallation) {
  const TempDir dir;
  dir.Write("tree/pkl/pipeline.pkl", "");
  dir.Write("tree/build/bin/agent", "");
  dir.Write("prefix/share/agent/pkl/pipeline.pkl", "");
  dir.Write("prefix/bin/agent", "");
  dir.Write("elsewhere/bin/agent", "");
  struct Case {
    std::filesystem::path exe;
    std::optional<std::filesystem::path> want;
  };
  // pipeline.pkl marks a schema directory. From tree/build/bin/agent it is found two levels above
  // bin, in tree/pkl; from prefix/bin/agent, under the prefix's share/agent/pkl; the third tree
  // has neither.
  const Case cases[] = {
      {dir.path() / "tree/build/bin/agent", dir.path() / "tree/pkl"},
      {dir.path() / "prefix/bin/agent", dir.path() / "prefix/share/agent/pkl"},
      {dir.path() / "elsewhere/bin/agent", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindSchemaDir(c.exe), c.want) << c.exe;
  }
}

TEST(SchemaDir, OwnExecutableIsAnAbsolutePath) {
  auto exe = CurrentExecutable();
  ASSERT_TRUE(exe) << exe.error().message();
  EXPECT_TRUE(exe->is_absolute());
  // Ties the test to its executable's name; renaming the build target means changing this string.
  EXPECT_EQ(exe->filename(), "pkl_test");
}

}  // namespace
}  // namespace agent::pkl
