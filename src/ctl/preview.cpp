/*
 * Runs stored indicators through a target's transforms and its sink's preview, and reports each
 * one. The command line is checked first, then the configuration is resolved into a route, a
 * transform chain and a sink preview, and only then is the store opened, so a mistake in either is
 * found without touching the database. Failures travel back to RunPreview, which prints them and
 * picks the exit status.
 */
#include "ctl/preview.h"

#include <fmt/format.h>

#include "app/assembly.h"
#include "ctl/outcome.h"
#include "ctl/preview_report.h"
#include "ctl/redact.h"
#include "ctl/route.h"
#include "ctl/sink_preview.h"
#include "ctl/stored_records.h"
#include "ctl/text.h"
#include "ctl/transform_chain.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::ctl {
namespace {

/// What the command line selects, checked before anything is read.
Result<StoredSelection> SelectionOf(const PreviewOptions& options) {
  StoredSelection selection;
  selection.limit = options.limit;
  if (!options.ids.empty() && !options.from.empty()) {
    return Err(Usage("give either --id or --from"));
  }
  for (const auto& text : options.ids) {
    auto id = domain::UUID::Parse(text);
    if (!id) return Err(Usage(fmt::format("--id {}: not a UUID", text)));
    selection.ids.push_back(*id);
  }
  // "start" leaves `after` as it was. So does giving no start at all, but then Start sets it from
  // the target's cursor.
  if (options.from == "start") return selection;
  if (!options.from.empty()) {
    auto micros = rfc3339::ParseMicros(options.from);
    if (!micros) {
      return Err(Usage(
          fmt::format("--from {}: not an RFC 3339 time such as 2026-01-31T00:00:00Z, nor 'start'",
                      options.from)));
    }
    selection.after = *micros;
  }
  return selection;
}

/// Where the reading starts, said for the head of the report; reads the target's cursor when
/// the command line names no start.
Result<std::string> Start(const Store& store, const PreviewOptions& options,
                          StoredSelection& selection) {
  // `selection` is also an output: without ids and without --from, its `after` is filled in below,
  // so this must run before ReadStored uses it.
  if (!selection.ids.empty()) {
    return fmt::format("Reading the {} indicator(s) named.", selection.ids.size());
  }
  const std::string first = fmt::format("the first {}", selection.limit);
  if (!options.from.empty()) {
    return fmt::format("Reading {} stored indicator(s) updated after {}.", first,
                       selection.after == 0 ? "the start" : FormatTime(selection.after));
  }
  AGENT_TRY_ASSIGN(const auto lag, store.Targets().Lag(Context(), options.target));
  selection.after = lag.Cursor;
  return fmt::format("Reading {} of the {} indicator(s) after the target's cursor ({}).", first,
                     lag.Backlog, lag.Cursor == 0 ? "start" : FormatTime(lag.Cursor));
}

Status Preview(const StoreOptions& store_options, const PreviewOptions& options,
               StoredSelection selection) {
  auto root = app::ReadConfig(options.config);
  // The message is rebuilt through HideCredentialLines because Report prints it on standard error
  // as it stands.
  if (!root) return Err(Error(HideCredentialLines(root.error().message())));
  AGENT_TRY_ASSIGN(const Route route, RouteOf(*root, options.target));
  AGENT_TRY_ASSIGN(const TransformChain chain, TransformChain::Build(route.transforms));
  AGENT_TRY_ASSIGN(const auto sink, NewSinkPreview(*route.sink).map_error([&](const Error& e) {
    return Wrapf(e, "sink '{}'", route.sink->name);
  }));

  // Works on a copy so that read-only mode is forced whatever the caller's options say.
  StoreOptions reading = store_options;
  reading.read_only = true;
  AGENT_TRY_ASSIGN(const Store store, Store::Open(reading));
  auto start = Start(store, options, selection);
  if (!start) return Err(store.Explain(start.error()));

  PreviewReport report(route, {.json = options.json, .requests = options.requests});
  // Head only prepares its text; the report writes it with the first indicator or at the end.
  report.Head(sink->About(), *start, chain.Initialised());
  // Each stage needs the one before it: a stored indicator without a record has no outcome, and a
  // record the chain dropped has no delivery. The report tells these cases apart by which parts
  // are empty.
  auto read = ReadStored(store.Feeds(), selection, [&](const StoredRecord& indicator) {
    IndicatorPreview preview{.stored = &indicator};
    if (indicator.record) {
      preview.outcome = chain.Run(*indicator.record);
      if (preview.outcome.record) preview.delivery = sink->Deliver(*preview.outcome.record);
    }
    report.Indicator(preview);
  });
  // A failed read returns before End, so indicators already shown are followed by no totals that
  // could pass for complete ones.
  if (!read) return Err(store.Explain(read.error()));
  report.End(chain.Initialised());
  return {};
}

}  // namespace

int RunPreview(const StoreOptions& store_options, const PreviewOptions& options) {
  auto selection = SelectionOf(options);
  if (!selection) return Report(selection.error());
  if (auto done = Preview(store_options, options, *std::move(selection)); !done) {
    return Report(done.error());
  }
  return kExitOk;
}

}  // namespace agent::ctl
