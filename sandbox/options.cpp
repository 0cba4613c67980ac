/*
 * Declares the sandbox's command-line flags and turns the parsed values into server settings.
 * AddFlags binds the options to fields of one Flags object, which must therefore outlive the
 * parse; ToOptions is meant to run after it. Limits on the port, the rates and the error status
 * are enforced during the parse and not repeated in ToOptions, so a Flags filled in by other code
 * skips them. The port file is not part of the resulting settings and stays behind in Flags.
 */
#include "sandbox/options.h"

namespace agent::sandbox {

// The defaults shown in the help are taken from `flags` at the moment of registration, so a
// changed default has to be set before this call.
void AddFlags(CLI::App& app, Flags& flags) {
  app.add_option("--host", flags.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", flags.port, "Port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--port-file", flags.port_file, "File to write the port to once listening");
  app.add_option("--seed", flags.seed, "Seed of the generated data and of fault rates")
      ->capture_default_str();
  app.add_option("--indicators", flags.indicators, "Number of generated indicators")
      ->capture_default_str();
  app.add_option("--domains", flags.domains, "Number of generated domains")->capture_default_str();
  app.add_option("--basic", flags.basic, "Accept HTTP basic authentication user:pass");
  app.add_option("--token", flags.token, "Accept the bearer token T (or \"Scheme T\")");
  app.add_option("--header", flags.header, "Accept the header Name:Value");
  app.add_option("--error-rate", flags.error_rate,
                 "Share of API requests failed with --error-status")
      ->check(CLI::Range(0.0, 1.0));
  // One status serves both --error-rate and --fail-next; the two cannot fail with different codes.
  app.add_option("--error-status", flags.error_status, "Status of injected failures")
      ->check(CLI::Range(400, 599))
      ->capture_default_str();
  app.add_option("--fail-next", flags.fail_next,
                 "Fail the first N API requests with --error-status");
  app.add_option("--latency-ms", flags.latency_ms,
                 "Delay every API answer by this many milliseconds");
  app.add_option("--truncate-rate", flags.truncate_rate, "Share of API answers cut in half")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--invalid-rate", flags.invalid_rate, "Share of API answers that are not JSON")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--drop-rate", flags.drop_rate, "Share of API answers whose connection drops")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--silent", flags.silent_paths,
                 "Hold every API request under this path prefix unanswered until the fault rules "
                 "are cleared (repeatable)");
  // Topics given on the command line replace the default ones instead of adding to them.
  app.add_option("--kafka-topic", flags.kafka_topics,
                 "Topic of the Kafka broker, one partition each (repeatable)")
      ->capture_default_str();
  // The quirk options write straight into the nested quirks, which ToOptions then passes on whole.
  app.add_flag("--split-runs", flags.quirks.split_runs,
               "End pages after 'limit' objects even inside a run of equal update times");
  app.add_option("--null-elements", flags.quirks.null_elements,
                 "A null element after every N-th object of a page");
  app.add_option("--null-times", flags.quirks.null_times,
                 "Every N-th indicator has \"updated_at\": null");
  app.add_option("--malformed", flags.quirks.malformed,
                 "Every N-th indicator has a malformed member no client reads");
  app.add_flag("--varied-times", flags.quirks.varied_times,
               "Times with offsets and 0 to 9 fraction digits");
  app.add_flag("--upper-ids", flags.quirks.upper_ids, "Indicator ids in upper case");
}

// Only the credential parsers can fail here. The fault rules are appended in the order of this
// code, whatever the order of the flags on the command line.
Result<SandboxOptions> ToOptions(const Flags& flags) {
  SandboxOptions options;
  options.host = flags.host;
  options.port = flags.port;
  // The braces fill the fields by position; indicators and domains have the same type, so swapping
  // them would still compile.
  options.data = DatasetOptions{flags.seed, flags.indicators, flags.domains, flags.quirks};
  options.kafka_topics = flags.kafka_topics;
  if (!flags.basic.empty()) {
    AGENT_TRY_ASSIGN(options.credentials.basic, ParseBasic(flags.basic));
  }
  if (!flags.token.empty()) options.credentials.token = flags.token;
  if (!flags.header.empty()) {
    AGENT_TRY_ASSIGN(options.credentials.header, ParseHeader(flags.header));
  }
  // Zero means the flag is off and creates no rule. With --fail-next 3 --error-status 503, the
  // rule has status 503 and 3 requests remaining.
  if (flags.fail_next > 0) {
    options.faults.push_back(FaultRule{
        .kind = FaultKind::kStatus, .status = flags.error_status, .remaining = flags.fail_next});
  }
  if (flags.latency_ms > 0) {
    options.faults.push_back(FaultRule{.kind = FaultKind::kLatency,
                                       .latency = std::chrono::milliseconds(flags.latency_ms)});
  }
  const std::pair<FaultKind, double> rates[] = {{FaultKind::kStatus, flags.error_rate},
                                                {FaultKind::kTruncate, flags.truncate_rate},
                                                {FaultKind::kInvalid, flags.invalid_rate},
                                                {FaultKind::kDrop, flags.drop_rate}};
  // Each rate above zero becomes a rule of its own, and all of them carry the error status. With
  // --drop-rate 0.25 as the only fault flag, the result is a single kDrop rule with rate 0.25 and
  // the default status 500.
  for (const auto& [kind, rate] : rates) {
    if (rate > 0) {
      options.faults.push_back(FaultRule{.kind = kind, .status = flags.error_status, .rate = rate});
    }
  }
  // Each prefix gets its own rule, with neither a rate nor a count set here.
  for (const std::string& path : flags.silent_paths) {
    options.faults.push_back(FaultRule{.kind = FaultKind::kSilent, .path = path});
  }
  return options;
}

}  // namespace agent::sandbox
