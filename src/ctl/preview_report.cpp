/*
 * Prints a preview run as text or as a series of JSON objects, counting as it goes. Head prepares
 * the heading, Indicator prints one stored indicator and adds it to the counters, and End prints
 * the totals, so the calls belong in that order. The heading is held back until Indicator or End
 * runs, which leaves standard output empty when the run fails earlier. The mapper's notes about
 * keys it could not produce are extracted once per indicator and feed both the indicator's own
 * output and the totals.
 */
#include "ctl/preview_report.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "components/transforms/filter/filter_transform.h"
#include "components/transforms/mapper/mapper_transform.h"
#include "ctl/text.h"
#include "json/json.h"

namespace agent::ctl {
namespace {

/// The mapper's debug lines for a key it could not produce.
constexpr std::string_view kPathFailed = "failed to lookup json path";
// Both texts must equal the mapper's messages exactly, since IsMapFailure compares them whole. If
// the mapper's wording changed, its failures would be shown as ordinary notes and no longer
// counted.
constexpr std::string_view kRuleFailed = "failed to execute expr rule";

// An empty result covers three cases alike: no record, no such key, and a value that is not a
// string.
std::string TextOf(const std::optional<json::Value>& record, std::string_view key) {
  if (!record) return {};
  const json::Value* value = record->Find(key);
  return value != nullptr && value->IsString() ? *value->AsString() : std::string();
}

/// The stored indicator's action in upper case, "-" when its record has none.
std::string ActionOf(const StoredRecord& stored) {
  std::string action = TextOf(stored.record, "action");
  if (action.empty()) return "-";
  // Upper case makes "create" and "CREATE" share one row of the counts. The cast to unsigned char
  // is needed because std::toupper is undefined for negative values other than EOF.
  for (char& c : action) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return action;
}

// The source is checked too, so the same message logged by another kind of transform stays an
// ordinary note.
bool IsMapFailure(const TransformStep& step, const Note& note) {
  return step.source == components::kMapperSourceName &&
         (note.message == kPathFailed || note.message == kRuleFailed);
}

/// "passed" or "dropped" for a filter, "mapped" for a mapper, "done" for another transform.
std::string_view Decision(const TransformStep& step) {
  // Tested first, so a step that dropped the record says so whatever kind of transform it is.
  if (step.dropped) return "dropped";
  if (step.source == components::kFilterSourceName) return "passed";
  return step.source == components::kMapperSourceName ? "mapped" : "done";
}

/// A logged value as JSON: texts, numbers and flags as they are.
json::Value FieldJson(const log::Field::Value& value) {
  return std::visit(
      [](const auto& v) -> json::Value {
        // Goes out as a double, which holds integers exactly up to 9007199254740992 (2^53); larger
        // ones may be rounded.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::uint64_t>) {
          return static_cast<double>(v);
        } else {
          return json::Value(v);
        }
      },
      value);
}

json::Value NoteJson(const Note& note) {
  json::Map fields;
  for (const auto& field : note.fields) fields.Set(field.key, FieldJson(field.value));
  return json::Map{{"level", std::string(log::LevelName(note.level))},
                   {"message", note.message},
                   {"fields", std::move(fields)}};
}

// Writes by length, so a zero byte inside a logged value does not cut the output short. No newline
// is added: callers bring their own.
void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

void PreviewReport::Head(const std::vector<std::string>& sink, const std::string& reading,
                         const std::vector<TransformStep>& initialised) {
  // In JSON mode head_ stays empty, so WriteHead prints nothing; End puts the route and the
  // transforms' start-up notes into its summary instead.
  if (options_.json) return;
  std::string& out = head_;
  out = fmt::format("Target {} in pipeline {}: {}\n", route_.generator->name, route_.pipeline,
                    route_.Text());
  for (const auto* transform : route_.transforms) {
    // The cast yields nothing for a transform that is not a filter, and such a transform is passed
    // over here.
    const auto filter = config::Cast<components::FilterCfg>(*transform);
    if (!filter) continue;
    const auto& rules = (*filter)->GetFilters();
    out += rules.empty()
               ? fmt::format("Filter {} has no rule: it keeps every record\n", transform->name)
               : fmt::format("Filter {} keeps a record when every rule holds: {}\n",
                             transform->name, fmt::join(rules, "; "));
  }
  for (const auto& line : sink) out += fmt::format("Sink {}: {}\n", route_.sink->name, line);
  for (const auto& step : initialised) {
    for (const auto& note : step.notes) {
      out += fmt::format("{} {}: {}\n", step.source, step.node, note.Text());
    }
  }
  out += reading + "\n\n";
}

// Clearing the text makes each later call print nothing, so Indicator and End can both call this
// without checking who came first.
void PreviewReport::WriteHead() {
  Write(head_);
  head_.clear();
}

// Collects the failures of all steps in the order they were logged. Each carries its node's name,
// which Text uses to put it back under its step.
std::vector<MapFailure> PreviewReport::MapFailures(const TransformChain::Outcome& outcome) const {
  std::vector<MapFailure> failures;
  for (const auto& step : outcome.steps) {
    for (const auto& note : step.notes) {
      if (!IsMapFailure(step, note)) continue;
      // The note's `path` lands in `rule` for now: a path failure on a.b becomes "path a.b", while
      // a rule failure replaces it below with the rule's text.
      MapFailure failure{step.node, note.Field("key"), note.Field("path"), note.Field("error")};
      if (note.message == kPathFailed) {
        failure.rule = "path " + failure.rule;
      } else {
        // The rule's text is looked up in the configuration by the node and the key named in the
        // note.
        failure.rule = "rule " + RuleText(step.node, failure.key);
      }
      failures.push_back(std::move(failure));
    }
  }
  return failures;
}

// Finds the rule by the transform's name and then the key. A node that is not a mapper, or a key
// without a rule, gives the placeholder at the end, so the caller always has something to show.
std::string PreviewReport::RuleText(const std::string& node, const std::string& key) const {
  for (const auto* transform : route_.transforms) {
    if (transform->name != node) continue;
    const auto mapper = config::Cast<components::MapperCfg>(*transform);
    if (!mapper) break;
    const auto& rules = (*mapper)->GetRules();
    if (const auto it = rules.find(key); it != rules.end()) return it->second;
  }
  return "(none configured)";
}

void PreviewReport::Indicator(const IndicatorPreview& preview) {
  WriteHead();
  const StoredRecord& stored = *preview.stored;
  // The row is made even for an indicator without a record, which has no action and so counts
  // under "-".
  Counts& counts = counts_[ActionOf(stored)];
  ++counts.read;
  const std::vector<MapFailure> failures = MapFailures(preview.outcome);
  // Exactly one of the three applies, so over the whole run read = passed + dropped + skipped_. An
  // indicator without a record must be tested first, because its outcome has no record either and
  // it would otherwise count as dropped.
  if (!stored.record) {
    ++skipped_;
  } else if (!preview.outcome.record) {
    ++counts.dropped;
  } else {
    ++counts.passed;
  }
  // Counts indicators, while map_failures_ counts single failures: one indicator with two failing
  // keys adds 1 here and 2 there.
  if (!failures.empty()) ++counts.failed_to_map;
  for (const auto& failure : failures) ++map_failures_[failure];
  // A refused record has already been counted as passed, since the transforms let it through:
  // `refused` is a part of `passed`, not a fourth outcome.
  if (preview.delivery && preview.delivery->refused) {
    ++counts.refused;
    ++refusals_[preview.delivery->refused->message()];
  }
  Write(options_.json ? Json(preview, failures) : Text(preview, failures));
}

std::string PreviewReport::Text(const IndicatorPreview& preview,
                                const std::vector<MapFailure>& failures) const {
  const StoredRecord& stored = *preview.stored;
  std::string out =
      fmt::format("{}  {} {}  {}  updated {}\n", stored.id.String(), TextOf(stored.record, "type"),
                  TextOf(stored.record, "value"), ActionOf(stored), FormatTime(stored.updated_at));
  // Without a record the type and value in the line above are blank and the action is "-", so the
  // reason is all there is to add.
  if (!stored.record) {
    return out + fmt::format("  passed over by the generator: {}\n", stored.skipped);
  }
  for (const auto& step : preview.outcome.steps) {
    std::string said;
    for (const auto& note : step.notes) {
      // Mapping failures are kept out of the step's remarks because they get lines of their own
      // just below.
      if (!IsMapFailure(step, note)) said += fmt::format(" ({})", note.Text());
    }
    out += fmt::format("  {} {}: {}{}\n", step.source, step.node, Decision(step), said);
    for (const auto& failure : failures) {
      // `failures` holds those of the whole chain; only this step's belong here.
      if (failure.node != step.node) continue;
      out += fmt::format("    key {} left out: {}: {}\n", failure.key, failure.rule, failure.error);
    }
  }
  // A dropped record ends after its steps, the last of which says where it was lost.
  if (!preview.outcome.record) return out;
  out += fmt::format("  record {}\n", json::Encode(*preview.outcome.record));
  if (!preview.delivery) return out;
  // A refusal is shown even when the requests were not asked for, as it decides whether the record
  // would arrive at all.
  if (preview.delivery->refused) {
    out += fmt::format("  refused by the sink, with the whole batch it comes in: {}\n",
                       preview.delivery->refused->message());
    return out;
  }
  if (!options_.requests) return out;
  for (const auto& line : preview.delivery->lines) out += fmt::format("  {}\n", line);
  return out;
}

std::string PreviewReport::Json(const IndicatorPreview& preview,
                                const std::vector<MapFailure>& failures) const {
  const StoredRecord& stored = *preview.stored;
  json::Map out{{"id", stored.id.String()},
                {"updated_at", FormatTime(stored.updated_at)},
                {"type", TextOf(stored.record, "type")},
                {"value", TextOf(stored.record, "value")},
                {"action", ActionOf(stored)}};
  // Kept unless one of the cases below applies. It says what would become of the record, as the
  // preview itself delivers nothing.
  std::string outcome = "sent";
  if (!stored.record) {
    outcome = "passed over";
    out.Set("passed_over", stored.skipped);
  } else if (!preview.outcome.record) {
    outcome = "dropped";
  } else if (preview.delivery && preview.delivery->refused) {
    outcome = "refused";
    out.Set("refused", preview.delivery->refused->message());
  }
  out.Set("outcome", outcome);
  json::List steps;
  for (const auto& step : preview.outcome.steps) {
    json::List notes;
    // All notes are kept here, mapping failures included, unlike in the text form. The same
    // failures appear again under "failed_to_map", there with the text of their rule.
    for (const auto& note : step.notes) notes.push_back(NoteJson(note));
    steps.push_back(json::Map{{"node", step.node},
                              {"source", step.source},
                              {"decision", std::string(Decision(step))},
                              {"notes", std::move(notes)}});
  }
  out.Set("steps", std::move(steps));
  json::List mapping;
  for (const auto& failure : failures) {
    mapping.push_back(json::Map{{"node", failure.node},
                                {"key", failure.key},
                                {"rule", failure.rule},
                                {"error", failure.error}});
  }
  out.Set("failed_to_map", std::move(mapping));
  // The key is set in every case; without a resulting record it holds a default json::Value.
  out.Set("record", preview.outcome.record.value_or(json::Value()));
  // "sent" is left out, not set to an empty value, when the requests were not asked for or the
  // sink refused the record.
  if (options_.requests && preview.delivery && !preview.delivery->refused) {
    out.Set("sent", preview.delivery->sent);
  }
  return json::Encode(json::Value(std::move(out))) + "\n";
}

void PreviewReport::End(const std::vector<TransformStep>& initialised) {
  // Needed for a run that found no indicator: Indicator was never called, so the heading is still
  // waiting.
  WriteHead();
  // The totals are summed from the rows, so the "all" line cannot disagree with them.
  Counts all;
  for (const auto& [action, counts] : counts_) {
    all.read += counts.read;
    all.passed += counts.passed;
    all.dropped += counts.dropped;
    all.failed_to_map += counts.failed_to_map;
    all.refused += counts.refused;
  }
  const auto counts_json = [](const Counts& c) {
    return json::Map{{"read", static_cast<double>(c.read)},
                     {"passed", static_cast<double>(c.passed)},
                     {"dropped", static_cast<double>(c.dropped)},
                     {"failed_to_map", static_cast<double>(c.failed_to_map)},
                     {"refused", static_cast<double>(c.refused)}};
  };
  if (options_.json) {
    json::Map by_action;
    for (const auto& [action, counts] : counts_) by_action.Set(action, counts_json(counts));
    json::List mapping;
    for (const auto& [f, n] : map_failures_) {
      mapping.push_back(json::Map{{"node", f.node},
                                  {"key", f.key},
                                  {"rule", f.rule},
                                  {"error", f.error},
                                  {"count", static_cast<double>(n)}});
    }
    json::List refusals;
    for (const auto& [error, n] : refusals_) {
      refusals.push_back(json::Map{{"error", error}, {"count", static_cast<double>(n)}});
    }
    json::List transforms;
    // The text form shows these start-up notes in the heading, so they are used only in this
    // branch.
    for (const auto& step : initialised) {
      for (const auto& note : step.notes) {
        json::Value shown = NoteJson(note);
        // NoteJson always builds a map, so AsMap has one to return. The node is added because
        // these notes are listed flat, outside any step.
        shown.AsMap()->Set("node", step.node);
        transforms.push_back(std::move(shown));
      }
    }
    // The single key "summary" sets this last object apart from those of the indicators, which
    // carry "id" and "outcome" at the top level.
    Write(
        json::Encode(json::Map{{"summary", json::Map{{"route", route_.Text()},
                                                     {"all", counts_json(all)},
                                                     {"by_action", std::move(by_action)},
                                                     {"passed_over", static_cast<double>(skipped_)},
                                                     {"failed_to_map", std::move(mapping)},
                                                     {"refused", std::move(refusals)},
                                                     {"transforms", std::move(transforms)}}}}) +
        "\n");
    return;
  }
  // One flag per column: false for the action's name, true for the five numbers.
  TextTable table({"ACTION", "READ", "PASSED", "DROPPED", "FAILED TO MAP", "REFUSED"},
                  {false, true, true, true, true, true});
  const auto row = [](const std::string& name, const Counts& c) {
    return std::vector<std::string>{name,
                                    std::to_string(c.read),
                                    std::to_string(c.passed),
                                    std::to_string(c.dropped),
                                    std::to_string(c.failed_to_map),
                                    std::to_string(c.refused)};
  };
  for (const auto& [action, counts] : counts_) table.Add(row(action, counts));
  // Added last, and present even when nothing was read; the table is then this row alone, all
  // zeros.
  table.Add(row("all", all));
  std::string out = "\n" + table.Render();
  // Explains a gap in the table: with 10 read, 7 passed and 2 dropped, the remaining one is
  // counted here.
  if (skipped_ > 0) {
    out += fmt::format(
        "{} indicator(s) passed over by the generator: a body that is not a JSON "
        "object.\n",
        skipped_);
  }
  if (!map_failures_.empty()) {
    out += "\nFailed to map (the key is left out of the record):\n";
    // The counts are set flush right in six places, so 12 gets four spaces before it. Their sum
    // can exceed the FAILED TO MAP column, which counts an indicator once however many of its keys
    // failed.
    for (const auto& [f, n] : map_failures_) {
      out += fmt::format("{:>6}  {} key {}, {}: {}\n", n, f.node, f.key, f.rule, f.error);
    }
  }
  if (!refusals_.empty()) {
    out += "\nRefused by the sink (each fails the whole batch it comes in):\n";
    for (const auto& [error, n] : refusals_) out += fmt::format("{:>6}  {}\n", n, error);
  }
  Write(out);
}

}  // namespace agent::ctl
