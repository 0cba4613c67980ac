/*
 * Reads one snapshot of the delivery targets, the downloads and the stored indicators, then prints
 * it to standard output as a table or as one JSON object. Gather does the reading; Json and Text
 * only lay out the Snapshot it returns. Both measure ages against the snapshot's single `now`, so
 * the ages within one report agree. Output starts only once the whole report is built, so a failed
 * read gives an error and no partial report.
 */
#include "ctl/status.h"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ctl/outcome.h"
#include "ctl/text.h"
#include "json/json.h"

namespace agent::ctl {
namespace {

struct Snapshot {
  std::vector<domain::TargetLag> targets;
  domain::StoreSummary store;
  std::int64_t now = 0;
};

// The first read that fails ends the gathering with its error as it came; RunStatus passes that
// error through Store::Explain.
Result<Snapshot> Gather(const Store& store) {
  const Context ctx;
  Snapshot report;
  AGENT_TRY_ASSIGN(const auto names, store.Targets().Names(ctx));
  for (const auto& name : names) {
    AGENT_TRY_ASSIGN(auto lag, store.Targets().Lag(ctx, name));
    report.targets.push_back(std::move(lag));
  }
  AGENT_TRY_ASSIGN(report.store, store.Targets().Summary(ctx));
  // The clock is read after the database, so that an indicator updated while the reads ran does
  // not seem to come from the future.
  report.now = NowMicros();
  return report;
}

// Both times are in microseconds and the division cuts the fraction off: a difference of 1'999'999
// gives 1. For a time well after `now` the result is negative; FormatAge raises that to 0, the
// JSON shows it as it is.
std::int64_t AgeSeconds(std::int64_t now, std::int64_t micros) {
  return (now - micros) / 1'000'000;
}

json::Value OptionalTime(const std::optional<std::int64_t>& micros) {
  return micros ? json::Value(FormatTime(*micros)) : json::Value(nullptr);
}

// Null rather than 0 for an absent time, so that a script can tell "nothing there" from "just
// now".
json::Value OptionalAge(std::int64_t now, const std::optional<std::int64_t>& micros) {
  if (!micros) return nullptr;
  return static_cast<double>(AgeSeconds(now, *micros));
}

/// A download's state as JSON; `cursor` and `last_error` are null before its first run.
template <class State>
json::Value DownloadJson(std::string name, const std::optional<State>& state) {
  if (!state)
    return json::Map{{"name", std::move(name)}, {"cursor", nullptr}, {"last_error", nullptr}};
  // A cursor of 0 is written as a time here, where the table says "start", and an empty error
  // stays an empty text instead of becoming null.
  return json::Map{
      {"name", std::move(name)}, {"cursor", FormatTime(state->From)}, {"last_error", state->Error}};
}

std::string Json(const Snapshot& report) {
  json::List targets;
  for (const auto& t : report.targets) {
    targets.push_back(json::Map{
        {"name", t.Name},
        {"cursor", FormatTime(t.Cursor)},
        {"backlog", static_cast<double>(t.Backlog)},
        {"oldest_undelivered", OptionalTime(t.OldestUndelivered)},
        {"oldest_undelivered_age_seconds", OptionalAge(report.now, t.OldestUndelivered)},
        {"failures_waiting", static_cast<double>(t.Failures.Waiting)},
        {"failures_due", static_cast<double>(t.Failures.Due)},
        {"oldest_failure", OptionalTime(t.Failures.Oldest)},
        {"oldest_failure_age_seconds", OptionalAge(report.now, t.Failures.Oldest)},
    });
  }
  json::List downloads{DownloadJson("feeds", report.store.Feeds),
                       DownloadJson("domains", report.store.Domains)};
  json::Value store = json::Map{{"indicators", static_cast<double>(report.store.Stored)},
                                {"newest", OptionalTime(report.store.NewestStored)}};
  return json::Encode(json::Map{{"targets", std::move(targets)},
                                {"downloads", std::move(downloads)},
                                {"stored", std::move(store)}}) +
         "\n";
}

std::string AgeCell(std::int64_t now, const std::optional<std::int64_t>& micros) {
  return micros ? FormatAge(AgeSeconds(now, *micros)) : "-";
}

template <class State>
std::vector<std::string> DownloadRow(std::string name, const std::optional<State>& state) {
  if (!state) return {std::move(name), "never ran", "-"};
  // "start" is a download that has a state but whose cursor is still 0, as opposed to "never ran"
  // above, which has no state at all.
  return {std::move(name), state->From == 0 ? "start" : FormatTime(state->From),
          state->Error.empty() ? "-" : state->Error};
}

std::string Text(const Snapshot& report) {
  std::string out;
  if (report.targets.empty()) {
    out += "No delivery target has a cursor yet.\n";
  } else {
    // Headers, flags and the cells added below match by position only, so a new column needs its
    // place in all three. The flags right-align the three counts.
    TextTable targets(
        {"TARGET", "CURSOR", "BACKLOG", "OLDEST UNDELIVERED", "FAILURES", "DUE", "OLDEST FAILURE"},
        {false, false, true, false, true, true, false});
    for (const auto& t : report.targets) {
      targets.Add({t.Name, t.Cursor == 0 ? "start" : FormatTime(t.Cursor),
                   std::to_string(t.Backlog), AgeCell(report.now, t.OldestUndelivered),
                   std::to_string(t.Failures.Waiting), std::to_string(t.Failures.Due),
                   AgeCell(report.now, t.Failures.Oldest)});
    }
    out += targets.Render();
  }
  out += '\n';
  TextTable downloads({"DOWNLOAD", "CURSOR", "LAST ERROR"}, {false, false, false});
  downloads.Add(DownloadRow("feeds", report.store.Feeds));
  downloads.Add(DownloadRow("domains", report.store.Domains));
  out += downloads.Render();
  out += '\n';
  out += fmt::format("{} indicators stored", report.store.Stored);
  if (report.store.NewestStored) {
    out += fmt::format(", the newest updated {}", FormatTime(*report.store.NewestStored));
  }
  out += ".\n";
  return out;
}

}  // namespace

int RunStatus(const StoreOptions& store_options, const StatusOptions& options) {
  auto store = Store::Open(store_options);
  // Without a Store there is no Explain to call, so this error is reported as it is; later ones
  // gain the hint about the lock wait.
  if (!store) return Report(store.error());
  auto report = Gather(*store);
  if (!report) return Report(store->Explain(report.error()));
  const std::string out = options.json ? Json(*report) : Text(*report);
  // Written by length and not as a format string, so a percent sign in a name or an error text
  // prints unchanged.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return kExitOk;
}

}  // namespace agent::ctl
