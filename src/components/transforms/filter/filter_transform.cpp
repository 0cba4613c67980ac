/*
 * Drops the records of a batch that fail a configured rule. Init compiles the rule texts into
 * programs expected to yield a bool. Transform unpacks the envelope into a RecordBatch, runs Match
 * on the records, closes the gaps in place and forwards the batch. Init fills rules_, which
 * Transform only reads, so Init must finish first.
 */
#include "components/transforms/filter/filter_transform.h"

#include <memory>
#include <utility>

#include "components/transforms/record_batch.h"
#include "domain/errors.h"
#include "runtime/declare.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

namespace {

/// Rules see `type` as text, so comparing it with a number is caught when compiling; every
/// other name is read from the record and is null when the record lacks it.
expr::CompileOptions FilterRuleOptions() {
  expr::CompileOptions options;
  options.expect = expr::Kind::Bool;
  options.env = {{"type", expr::Kind::String}};
  options.allow_undeclared = true;
  return options;
}

}  // namespace

Status FilterTransform::Init(const config::TransformCfg& config) {
  AGENT_TRY_ASSIGN(const auto* filter, config::Cast<FilterCfg>(config));
  name_ = filter->name;
  const expr::CompileOptions options = FilterRuleOptions();
  for (const std::string& text : filter->GetFilters()) {
    auto program = expr::Compile(text, options);
    if (!program) {
      Log().Error("failed to compile rule", {{"error", program.error()}, {"rule", text}});
      // If no rule compiles, rules_ stays empty and Match accepts every record, so the node passes
      // everything on.
      continue;
    }
    rules_.push_back(std::move(*program));
  }
  return {};
}

runtime::Payload FilterTransform::Transform(runtime::Payload value) {
  const Context ctx = log::WithLogger(Context(), Log());
  const tracer::DoneOnExit trace(tracer::Trace::New(ctx));

  auto batch = RecordBatch::Take(std::move(value));
  if (!batch) {
    Log().Error("", {{"error", batch.error()}});
    return runtime::Payload::FromError(batch.error());
  }
  // Only copy-on-write when a record is actually dropped: a batch kept whole is passed on as is.
  const Records& view = batch->View();
  // Ends as the index of the first record to drop, or as view.size() when all match.
  std::size_t first_dropped = 0;
  while (first_dropped < view.size() && Match(view[first_dropped])) ++first_dropped;
  if (first_dropped < view.size()) {
    // Edit may switch the batch to a copy of the records, so view is not used after this point.
    Records& records = batch->Edit();
    // If records 0, 2 and 4 of five match, the scan above stops at 1; records 2 and 4 move to
    // slots 1 and 2, kept ends at 3, and slots 3 and 4 are erased.
    std::size_t kept = first_dropped;
    for (std::size_t i = first_dropped + 1; i < records.size(); ++i) {
      if (Match(records[i])) records[kept++] = std::move(records[i]);
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
  }
  return std::move(*batch).Forward();
}

bool FilterTransform::Match(const json::Value& record) const {
  const json::Map& env = RuleEnvironment(record);
  for (const expr::Program& rule : rules_) {
    auto matched = rule.RunBool(env);
    // A rule that fails while running counts as no match: the record is dropped and only a debug
    // line tells of it.
    if (!matched) {
      Log().Debug("failed to execute expr rule", {{"error", matched.error()}});
      return false;
    }
    if (!*matched) return false;
  }
  return true;
}

runtime::Declaration FilterTransformDeclaration() {
  return runtime::Declare<FilterCfg>({
      .source_name = kFilterSourceName,
      .make =
          [](const runtime::Dependencies&) -> Result<std::unique_ptr<runtime::TransformComponent>> {
        return std::make_unique<FilterTransform>();
      },
      .probe = runtime::NothingToProbe{},
  });
}

}  // namespace agent::components
