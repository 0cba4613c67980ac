#include "cmd/command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <thread>

#include "app/application.h"
#include "base/stop_grace.h"
#include "cmd/signals.h"
#include "cmd/version.h"
#include "cmd/workdirs.h"
#include "runtime/runtime.h"
#include "tools/log/console_writer.h"

namespace agent::cmd {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(15);

log::Logger ProcessLogger() {
  auto sink = std::make_shared<log::ConsoleWriter>(
      log::ConsoleWriter::Options{.out = stderr, .colour = ::isatty(STDERR_FILENO) == 1});
  return log::Logger(std::move(sink), log::Level::Info, /*exit_on_fatal=*/true);
}

/// The cause that assembly reports, without its outermost layer of wrapping.
std::string Unwrapped(const Error& err) {
  auto cause = err.Cause();
  return cause ? cause->message() : err.message();
}

/// Runs a lifecycle hook that must be over when `ctx` ends, `timeout` after its beginning. A hook
/// that overruns cannot be interrupted safely, so the process ends with status 1 without waiting
/// for it.
Status RunHook(const log::Logger& logger, std::string_view name,
               const std::function<Status(const Context&)>& hook, const Context& ctx,
               std::chrono::seconds timeout) {
  std::packaged_task<Status()> task([&hook, ctx] { return hook(ctx); });
  auto result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_until(ctx.Deadline().value_or(Clock::time_point::max())) ==
      std::future_status::timeout) {
    logger.Error(fmt::format("{} hook timed out", name),
                 {{"timeout", fmt::format("{}s", timeout.count())}});
    std::fflush(nullptr);
    std::_Exit(1);
  }
  runner.join();
  return result.get();
}

std::string_view SignalName(int signo) { return signo == SIGINT ? "interrupt" : "terminated"; }

/// The arguments for CLI11 without explicitly empty configuration paths ("-c" "", "--config="),
/// which it would treat as a missing value or let swallow the next word. Reports whether the last
/// configuration path given was such an empty one.
std::vector<std::string> WithoutEmptyConfigPaths(int argc, char** argv, bool& last_was_empty) {
  std::vector<std::string> args;
  last_was_empty = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool separate = (arg == "-c" || arg == "--config") && i + 1 < argc;
    if (separate && argv[i + 1][0] == '\0') {
      last_was_empty = true;
      ++i;
      continue;
    }
    if (arg == "--config=" || arg == "-c=") {
      last_was_empty = true;
      continue;
    }
    if (separate || arg.starts_with("--config=") || (arg.starts_with("-c") && arg.size() > 2)) {
      last_was_empty = false;
    }
    args.emplace_back(arg);
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes a vector in reverse order
  return args;
}

}  // namespace

int Execute(int argc, char** argv) {
  const log::Logger logger = ProcessLogger();

  CLI::App cli("cli lumo agent service", "agent");
  std::string config_path;
  bool print_version = false;
  cli.add_option("-c,--config", config_path, "config file path");
  cli.add_flag("-v,--version", print_version, "print agent version");
  // Positional arguments are accepted and ignored; unknown flags are still errors.
  std::vector<std::string> ignored_arguments;
  cli.add_option("arguments", ignored_arguments)->group("");
  cli.failure_message(CLI::FailureMessage::help);
  try {
    bool empty_config_given = false;
    cli.parse(WithoutEmptyConfigPaths(argc, argv, empty_config_given));
    if (empty_config_given) config_path.clear();
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    cli.exit(e);
    logger.Fatal("failed to launch agent", {{"error", e.what()}});
  }

  if (print_version) {
    std::printf("agent %s\n", kVersion);
    return 0;
  }
  if (config_path.empty()) logger.Fatal("config file path can not be empty");

  for (const auto& dir : WorkDirs()) {
    if (auto made = MakeDirectories(dir.path); !made) {
      logger.Fatal(dir.failure_message, {{"error", made.error()}});
    }
  }

  // Watched from before assembly on: a stop that comes while the migrations run must end within
  // its bound too. One grace bounds the outgoing work of the whole run, begun by the signal.
  StopSignals signals(kStopTimeout);
  const auto stop = std::make_shared<StopGrace>(runtime::Runtime::kStopReserve);
  const auto begin_stop = signals.Received().OnDone([&] { stop->Begin(signals.Stop()); });

  auto application = app::New(config_path, app::Options{.logger = logger, .stop = stop});
  if (!application) {
    if (!StoppedBy(application.error(), stop->Stopping())) {
      logger.Fatal("failed to start agent", {{"error", Unwrapped(application.error())}});
    }
    logger.Info("agent stopped while starting", {{"signal", SignalName(signals.Signal())},
                                                 {"error", Unwrapped(application.error())}});
    return 0;
  }
  app::Application& agent = **application;

  if (!signals.Received().Done()) {
    if (auto started = RunHook(
            logger, "start", [&](const Context& ctx) { return agent.Start(ctx); },
            WithTimeout(Context(), kStartTimeout).first, kStartTimeout);
        !started) {
      logger.Fatal("failed to start agent", {{"error", started.error()}});
    }
    logger.Info("agent started", {{"config", config_path}});
    signals.Received().Wait();
  }
  logger.Info("stopping agent", {{"signal", SignalName(signals.Signal())}});
  if (auto stopped = RunHook(
          logger, "stop", [&](const Context& ctx) { return agent.Stop(ctx); }, signals.Stop(),
          kStopTimeout);
      !stopped) {
    logger.Error("failed to stop agent", {{"error", stopped.error()}});
    return 1;
  }
  return 0;
}

}  // namespace agent::cmd
