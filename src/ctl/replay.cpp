/*
 * Moves a delivery target's cursor back so that stored indicators are sent again. The requested
 * time is parsed first, then the store is opened and the target looked up, and only then is the
 * time compared with the target's present cursor. The counts are printed before the move, and a
 * dry run stops between the two. Each failure ends in Report, whose result becomes the exit
 * status.
 */
#include "ctl/replay.h"

#include <fmt/format.h>

#include <cstdio>

#include "ctl/outcome.h"
#include "ctl/text.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::ctl {
namespace {

/// The cursor `--from` asks for: 0 for "start", otherwise a time that is not in the future.
Result<std::int64_t> Cursor(const std::string& from) {
  // Zero doubles as the beginning of the store, which is why the messages below print a zero
  // cursor as "the start".
  if (from == "start") return 0;
  auto micros = rfc3339::ParseMicros(from);
  if (!micros) {
    return Err(
        Usage(fmt::format("--from {}: not an RFC 3339 time such as 2026-01-31T00:00:00Z, "
                          "nor 'start'",
                          from)));
  }
  // Caught here without a store; the present moment itself is accepted.
  if (*micros > NowMicros()) return Err(Usage(fmt::format("--from {}: lies in the future", from)));
  return *micros;
}

Status Replay(const Store& store, const ReplayOptions& options, std::int64_t cursor) {
  const Context ctx;
  AGENT_TRY_ASSIGN(const auto lag, store.Targets().Lag(ctx, options.target));
  // A later cursor would skip indicators the target has not received yet. An equal one passes and
  // changes nothing.
  if (cursor > lag.Cursor) {
    return Err(
        Errorf("--from {} lies after the cursor of target '{}' ({}): a replay only moves a "
               "cursor back",
               options.from, options.target, FormatTime(lag.Cursor)));
  }
  AGENT_TRY_ASSIGN(const auto total, store.Targets().CountAfter(ctx, cursor));
  // The backlog would be sent anyway, so only the rest is repetition: with 120 indicators after
  // the new cursor and a backlog of 20, 100 are sent again.
  const std::int64_t again = total - lag.Backlog;
  std::printf("Target '%s' from %s: %lld indicator(s) to send, %lld of them again.\n",
              options.target.c_str(), cursor == 0 ? "the start" : FormatTime(cursor).c_str(),
              static_cast<long long>(total), static_cast<long long>(again));
  // Must stay ahead of MoveCursor, the one call here that changes the target.
  if (options.dry_run) {
    std::printf("Dry run: the cursor stays at %s.\n",
                lag.Cursor == 0 ? "the start" : FormatTime(lag.Cursor).c_str());
    return {};
  }
  AGENT_TRY(store.Targets().MoveCursor(ctx, options.target, cursor));
  std::printf("Cursor moved: the target receives them from the next run of its generator.\n");
  return {};
}

}  // namespace

int RunReplay(const StoreOptions& store_options, const ReplayOptions& options) {
  // Checked before the store is opened, so a mistyped time is reported even when the store cannot
  // be reached.
  auto cursor = Cursor(options.from);
  if (!cursor) return Report(cursor.error());
  auto store = Store::Open(store_options);
  if (!store) return Report(store.error());
  if (auto known = store->RequireTarget(Context(), options.target); !known) {
    return Report(known.error());
  }
  if (auto done = Replay(*store, options, *cursor); !done) {
    // Errors from the work itself go through the store's Explain first, unlike those of the steps
    // above.
    return Report(store->Explain(done.error()));
  }
  return kExitOk;
}

}  // namespace agent::ctl
