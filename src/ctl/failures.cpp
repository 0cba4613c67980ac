/*
 * Lists, retries or purges the recorded failures of one delivery target. The options become a
 * selection first, so a malformed id or a missing choice is reported before the store is opened.
 * The target must then be known before the chosen action runs. Listing prints each row as the
 * store delivers it, while retry and purge print only a count; an error from any action goes
 * through Store::Explain before it is reported.
 */
#include "ctl/failures.h"

#include <fmt/format.h>

#include <cstdio>

#include "ctl/outcome.h"
#include "ctl/text.h"
#include "json/json.h"
#include "repository/feeds_repo.h"

namespace agent::ctl {
namespace {

Result<domain::FailureSelection> Selection(const FailuresOptions& options) {
  domain::FailureSelection selection{options.target, {}};
  for (const auto& text : options.ids) {
    auto id = domain::UUID::Parse(text);
    if (!id) return Err(Usage(fmt::format("--id {}: not a UUID", text)));
    selection.Ids.push_back(*id);
  }
  // Listing changes nothing, so it needs neither --id nor --all. There --all means something else,
  // adding the failures already resent, and may be combined with ids.
  if (options.action == FailuresAction::List) return selection;
  if (!selection.Ids.empty() && options.all) return Err(Usage("give either --id or --all"));
  // With --all the selection goes on without ids, and Retry and Purge are told nothing more.
  // Without this check a forgotten --id would look the same as a request for every failure.
  if (selection.Ids.empty() && !options.all) {
    return Err(
        Usage("name the failures with --id, or take every failure of the target with --all"));
  }
  return selection;
}

/// "resent", "due" (resent at the next run) or "waiting" (still in its hold-off).
std::string_view State(const domain::FailureEntry& entry, std::int64_t due_before) {
  if (entry.Sent) return "resent";
  // With a hold-off of five minutes at 12:10:00, due_before is 12:05:00: a failure of 12:04:59 is
  // due, one of exactly 12:05:00 still waiting.
  return entry.ErrorDate < due_before ? "due" : "waiting";
}

/// Writes the rows as they come: a target can have a great many failures.
class Listing {
 public:
  Listing(bool json, std::int64_t due_before) : json_(json), due_before_(due_before) {}

  void Row(const domain::FailureEntry& entry) {
    std::string line;
    if (json_) {
      // The array is written piece by piece, the bracket or comma ahead of each object, so no row
      // has to know whether another follows. Two rows and End give "[{...}\n,{...}\n]\n".
      line.push_back(count_ == 0 ? '[' : ',');
      json::EncodeTo(line, json::Map{{"id", entry.FeedID.String()},
                                     {"type", entry.Type},
                                     {"value", entry.Value},
                                     {"state", std::string(State(entry, due_before_))},
                                     {"failed_at", FormatTime(entry.ErrorDate)},
                                     {"error", entry.ErrorMsg}});
      line += '\n';
    } else {
      // The heading goes out with the first row, so an empty listing shows only the message from
      // End.
      if (count_ == 0)
        line = fmt::format("{:36}  {:7}  {:27}  {}\n", "ID", "STATE", "FAILED AT",
                           "TYPE  VALUE  ERROR");
      line += fmt::format(
          "{:36}  {:7}  {:27}  {}  {}  {}\n", entry.FeedID.String(), State(entry, due_before_),
          FormatTime(entry.ErrorDate), entry.Type.empty() ? "-" : entry.Type,
          entry.Value.empty() ? "-" : entry.Value, entry.ErrorMsg.empty() ? "-" : entry.ErrorMsg);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    ++count_;
  }

  void End(const std::string& target) const {
    if (json_) {
      // Without a row nothing has opened the array, so both brackets are written here to keep the
      // output valid JSON.
      std::fputs(count_ == 0 ? "[]\n" : "]\n", stdout);
    } else if (count_ == 0) {
      std::printf("No failure of target '%s' to list.\n", target.c_str());
    }
  }

 private:
  bool json_ = false;
  std::int64_t due_before_ = 0;
  std::size_t count_ = 0;
};

Status List(const Store& store, const domain::FailureSelection& selection,
            const FailuresOptions& options) {
  // Taken once, so that every row is judged against the same moment however long the listing
  // takes.
  const std::int64_t due_before =
      NowMicros() -
      std::chrono::duration_cast<std::chrono::microseconds>(repository::kResendHoldOff).count();
  Listing listing(options.json, due_before);
  AGENT_TRY(store.Targets().ListFailures(Context(), selection, options.all,
                                         [&](const domain::FailureEntry& e) { listing.Row(e); }));
  listing.End(selection.Target);
  return {};
}

Status Retry(const Store& store, const domain::FailureSelection& selection) {
  AGENT_TRY_ASSIGN(const auto changed, store.Targets().RetryFailures(Context(), selection));
  std::printf(
      "%lld failure(s) of target '%s' due now: the target's failed-feeds generator resends them "
      "at its next run.\n",
      static_cast<long long>(changed), selection.Target.c_str());
  return {};
}

Status Purge(const Store& store, const domain::FailureSelection& selection) {
  AGENT_TRY_ASSIGN(const auto removed, store.Targets().PurgeFailures(Context(), selection));
  std::printf("%lld failure(s) of target '%s' removed.\n", static_cast<long long>(removed),
              selection.Target.c_str());
  return {};
}

}  // namespace

int RunFailures(const StoreOptions& store_options, const FailuresOptions& options) {
  auto selection = Selection(options);
  if (!selection) return Report(selection.error());
  auto store = Store::Open(store_options);
  if (!store) return Report(store.error());
  // Stops an unknown target here, so that it is not mistaken for one without failures.
  if (auto known = store->RequireTarget(Context(), options.target); !known) {
    return Report(known.error());
  }
  Status done;
  switch (options.action) {
    case FailuresAction::List:
      done = List(*store, *selection, options);
      break;
    case FailuresAction::Retry:
      done = Retry(*store, *selection);
      break;
    case FailuresAction::Purge:
      done = Purge(*store, *selection);
      break;
  }
  if (!done) return Report(store->Explain(done.error()));
  return kExitOk;
}

}  // namespace agent::ctl
