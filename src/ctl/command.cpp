/*
 * Parses the agentctl command line into one options struct per subcommand, then runs the
 * subcommand that was named. Parsing only fills local variables of Execute; a command starts after
 * parse has returned without throwing. The options --workdir and --lock-wait belong to the program
 * itself and reach every command except check as StoreOptions. The command's return value becomes
 * the exit status.
 */
#include "ctl/command.h"

#include <CLI/CLI.hpp>
#include <chrono>

#include "ctl/check.h"
#include "ctl/failures.h"
#include "ctl/outcome.h"
#include "ctl/preview.h"
#include "ctl/replay.h"
#include "ctl/status.h"

namespace agent::ctl {
namespace {

/// `failures list|retry|purge` share their options.
CLI::App* AddFailuresCommand(CLI::App& failures, std::string name, std::string description,
                             FailuresAction action, FailuresOptions& options,
                             std::string all_help) {
  // The three actions write into the same FailuresOptions, which works because the parent accepts
  // exactly one of them per run. CLI11 keeps references to the fields, so options must outlive the
  // parsing.
  CLI::App* command = failures.add_subcommand(std::move(name), std::move(description));
  command->add_option("--target", options.target, "delivery target: its generator's name")
      ->required();
  command->add_option("--id", options.ids, "indicator UUID; may be repeated");
  command->add_flag("--all", options.all, std::move(all_help));
  // Runs during parsing, after this function has returned: action is therefore copied, while
  // options refers to the caller's object. The value set here picks the branch in RunFailures.
  command->callback([&options, action] { options.action = action; });
  return command;
}

}  // namespace

int Execute(int argc, char** argv) {
  CLI::App app(
      "Looks after an agent while it runs or not: how far each delivery target is behind, what "
      "it refused, replays, whether a configuration will start and what a target would receive.",
      "agentctl");
  // Exactly one subcommand is required, so a bare agentctl is a usage error.
  app.require_subcommand(1);
  // A wrong command line prints the error and a hint at --help, not the whole help text.
  app.failure_message(CLI::FailureMessage::simple);

  // These initial values are the defaults: capture_default_str reads them for the help text when
  // the option is added, so they must be set first.
  std::string workdir = "workdir";
  double lock_wait = 10;
  app.add_option("--workdir", workdir, "the agent's working directory (holding db/db.sqlite)")
      ->capture_default_str();
  app.add_option("--lock-wait", lock_wait,
                 "seconds to wait for the database's lock when the agent holds it")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();

  StatusOptions status_options;
  CLI::App* status = app.add_subcommand(
      "status",
      "Cursor, backlog, oldest undelivered indicator and waiting failures of every "
      "delivery target; cursor and last error of every download.");
  status->add_flag("--json", status_options.json, "one JSON object instead of tables");

  FailuresOptions failures_options;
  CLI::App* failures =
      app.add_subcommand("failures", "What a delivery target refused: list, retry or purge it.");
  failures->require_subcommand(1);
  // Kept in a variable because list alone takes --json; retry and purge need nothing beyond the
  // shared options.
  CLI::App* list = AddFailuresCommand(*failures, "list",
                                      "List the target's failures waiting to be resent: id, type, "
                                      "value, last failure and its error.",
                                      FailuresAction::List, failures_options,
                                      "also the failures already resent");
  list->add_flag("--json", failures_options.json, "a JSON array instead of a table");
  AddFailuresCommand(*failures, "retry",
                     "Make failures due now: resent at the next run of the target's failed-feeds "
                     "generator instead of after their five-minute hold-off.",
                     FailuresAction::Retry, failures_options,
                     "every waiting failure of the target");
  AddFailuresCommand(*failures, "purge", "Drop failures: they are never resent.",
                     FailuresAction::Purge, failures_options, "every failure of the target");

  ReplayOptions replay_options;
  CLI::App* replay = app.add_subcommand(
      "replay",
      "Move a target's cursor back, so that it receives every indicator updated after "
      "that time again; prints how many first.");
  replay->add_option("--target", replay_options.target, "delivery target: its generator's name")
      ->required();
  replay->add_option("--from", replay_options.from, "an RFC 3339 time, or 'start' for everything")
      ->required();
  replay->add_flag("--dry-run", replay_options.dry_run, "print the count and change nothing");

  CheckOptions check_options;
  CLI::App* check = app.add_subcommand(
      "check",
      "Evaluate a configuration, build every node as the agent would (running nothing, "
      "writing nothing), and reach every remote server it names once.");
  check->add_option("-c,--config", check_options.config, "configuration file")->required();
  check->add_flag("--offline", check_options.offline, "reach no remote server");

  PreviewOptions preview_options;
  CLI::App* preview = app.add_subcommand(
      "preview",
      "Show what a delivery target would receive: stored indicators read as its generator reads "
      "them, run through its transforms as the agent builds them, with what its filters decide, "
      "the record its sink receives and what the sink sends. Reads the database only, reaches no "
      "server, moves no cursor.");
  preview->add_option("-c,--config", preview_options.config, "configuration file")->required();
  preview->add_option("--target", preview_options.target, "delivery target: its generator's name")
      ->required();
  preview->add_option("--from", preview_options.from,
                      "an RFC 3339 time, or 'start'; default: the target's cursor");
  // A limit of 0 or less is refused while parsing, before the preview starts.
  preview->add_option("--limit", preview_options.limit, "the most indicators to read")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  preview->add_option("--id", preview_options.ids,
                      "exactly this indicator UUID instead; may be repeated");
  preview->add_flag("--requests", preview_options.requests,
                    "also what the sink would send: the CSV row, the Kafka messages, the NAD or "
                    "CyberTrace change, the MISP requests");
  preview->add_flag("--json", preview_options.json,
                    "one JSON object per indicator, then one with the summary");

  try {
    // CLI11 reports requests for help as exceptions derived from ParseError. They have to be
    // caught first, or asking for help would return kExitUsage instead of success.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    (void)app.exit(e);
    // app.exit has printed the message; the code it returns depends on the kind of error and is
    // dropped, so that every wrong command line gives the same status.
    return kExitUsage;
  }

  // Fractions of a second count down to the millisecond and the rest is cut off: 0.25 becomes 250
  // ms, 1.0006 becomes 1000 ms.
  const StoreOptions store_options{
      .workdir = workdir,
      .lock_wait = std::chrono::milliseconds(static_cast<std::int64_t>(lock_wait * 1000)),
  };
  // An App tests true when it was named on the command line. Since just one subcommand is
  // accepted, the order of these tests does not matter.
  if (*status) return RunStatus(store_options, status_options);
  if (*failures) return RunFailures(store_options, failures_options);
  if (*replay) return RunReplay(store_options, replay_options);
  if (*check) return RunCheck(check_options);
  if (*preview) return RunPreview(store_options, preview_options);
  // The required subcommand keeps control from getting here; the return covers a subcommand added
  // above without a branch of its own.
  return kExitUsage;
}

}  // namespace agent::ctl
