/*
 * Builds a new record from each input record in three passes: JSONPath lookups, then rules, then
 * flattened keys. Init compiles paths and rules into ordered steps, and SkipUnreadExposures marks
 * which results have to be written back to the input record. Transform runs the passes through
 * MapRecord, where they append to one shared entry list and may add found values to the input
 * record for later steps to read.
 */
#include "components/transforms/mapper/mapper_transform.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "components/transforms/record_batch.h"
#include "domain/errors.h"
#include "runtime/declare.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

namespace {

/// Rules declare no names and may produce any kind; every name is read from the record.
expr::CompileOptions MapperRuleOptions() {
  expr::CompileOptions options;
  options.expect = expr::Kind::Any;
  options.env = {};
  options.allow_undeclared = true;
  return options;
}

/// Makes a mapped value visible to the later steps, unless the record already has the key.
void Expose(json::Value& record, const std::string& key, const json::Value& value) {
  json::Map* map = record.AsMap();
  if (map != nullptr && map->Find(key) == nullptr) map->Set(key, value);
}

}  // namespace

Status MapperTransform::Init(const config::TransformCfg& config) {
  AGENT_TRY_ASSIGN(const auto* mapper, config::Cast<MapperCfg>(config));
  name_ = mapper->name;
  flattens_ = mapper->GetFlattens();
  flatten_options_ =
      flatter::FlattenOptions{.skipZero = false, .delimiter = mapper->GetFlatterDelimiter()};

  std::map<std::string, Result<expr::Program>, std::less<>> compiled;
  const expr::CompileOptions options = MapperRuleOptions();
  bool any_compiled = false;
  for (const auto& [key, text] : mapper->GetRules()) {
    auto program = expr::Compile(text, options);
    if (program) {
      any_compiled = true;
    } else {
      Log().Error("failed to compile rule",
                  {{"error", program.error()}, {"key", key}, {"rule", text}});
    }
    // Failed programs are stored too, so that a key named in the order list can carry its compile
    // error into a step.
    compiled.emplace(key, std::move(program));
  }
  if (mapper->GetRulesOrder().empty()) {
    for (const auto& [key, program] : compiled) {
      // Without an order list, failed rules get no step and the others run in sorted key order.
      if (program) rules_.push_back({key, program});
    }
  } else {
    for (const std::string& key : mapper->GetRulesOrder()) {
      // With an order list, a failed or unknown key still gets a step that holds the error, and
      // RunRules logs it at debug level for each record. A key listed twice gives two steps.
      auto it = compiled.find(key);
      rules_.push_back({key, it != compiled.end() ? it->second
                                                  : Result<expr::Program>(
                                                        Err(Errorf("no rule for key '{}'", key)))});
    }
  }

  const auto& paths = mapper->GetJsonpath();
  std::vector<std::string> path_keys = mapper->GetJsonpathOrder();
  if (path_keys.empty()) {
    for (const auto& entry : paths) path_keys.push_back(entry.first);
  }
  for (std::string& key : path_keys) {
    auto it = paths.find(key);
    std::string path = it != paths.end() ? it->second : std::string();
    auto query = jsonpath::Compile(path);
    paths_.push_back({std::move(key), std::move(path), std::move(query)});
  }

  // A path counts here even if its query did not compile, while a rule counts only once compiled.
  // A mapper whose sole path is broken, with no rules or flattened keys, therefore turns records
  // into empty maps rather than passing them on.
  pass_through_ = paths.empty() && !any_compiled;
  // Has to come after both step lists are complete, because the marks depend on their lengths.
  SkipUnreadExposures();
  return {};
}

void MapperTransform::SkipUnreadExposures() {
  // The record is dropped once mapped, so a value added to it matters only to the steps after
  // the one that found it: later lookups, rules and flattening.
  const auto flattened = [this](const std::string& key) {
    return std::find(flattens_.begin(), flattens_.end(), key) != flattens_.end();
  };
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    // With paths a and b, one rule c and nothing flattened, a and b are exposed for c to read,
    // while c, the last step, is not.
    rules_[i].expose = i + 1 < rules_.size() || flattened(rules_[i].key);
  }
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    paths_[i].expose = i + 1 < paths_.size() || !rules_.empty() || flattened(paths_[i].key);
  }
}

runtime::Payload MapperTransform::Transform(runtime::Payload value) {
  const Context ctx = log::WithLogger(Context(), Log());
  const tracer::DoneOnExit trace(tracer::Trace::New(ctx));

  auto batch = RecordBatch::Take(std::move(value));
  if (!batch) return runtime::Payload::FromError(batch.error());
  if (!pass_through_) {
    // Each mapped record takes the place of its source, which keeps count and order. Edit is
    // needed for that and also because MapRecord may add keys to the source record.
    for (json::Value& record : batch->Edit()) record = MapRecord(record);
  }
  return std::move(*batch).Forward();
}

json::Value MapperTransform::MapRecord(json::Value& record) const {
  Entries out;
  // One slot per step and flattened key; a nested value that spreads into several entries can
  // exceed this, and the vector then grows.
  out.reserve(paths_.size() + rules_.size() + flattens_.size());
  LookUpPaths(record, out);
  RunRules(record, out);
  FlattenKeys(record, out);
  // Sorting keeps the last entry of a key, so later steps replace what earlier ones found.
  return json::Value(json::Map::FromUnsorted(std::move(out)));
}

void MapperTransform::LookUpPaths(json::Value& record, Entries& out) const {
  for (const PathStep& step : paths_) {
    auto found =
        step.query ? step.query->Extract(record) : Result<json::Value>(Err(step.query.error()));
    if (!found) {
      Log().Debug("failed to lookup json path",
                  {{"error", found.error()}, {"key", step.key}, {"path", step.path}});
      continue;
    }
    // Exposing copies from the value, so it has to happen before the push below moves the value
    // away.
    if (step.expose) Expose(record, step.key, *found);
    out.push_back({step.key, std::move(*found)});
  }
}

void MapperTransform::RunRules(json::Value& record, Entries& out) const {
  for (const RuleStep& step : rules_) {
    // The environment is taken again for each step, so a rule sees what earlier ones exposed. If
    // rule a yields 1 and a later rule b adds 1 to a, b yields 2, unless the record came with its
    // own a.
    auto result = step.program ? step.program->Run(RuleEnvironment(record))
                               : Result<json::Value>(Err(step.program.error()));
    if (!result) {
      Log().Debug("failed to execute expr rule", {{"error", result.error()}, {"key", step.key}});
      continue;
    }
    if (step.expose) Expose(record, step.key, *result);
    out.push_back({step.key, std::move(*result)});
  }
}

void MapperTransform::FlattenKeys(const json::Value& record, Entries& out) const {
  for (const std::string& key : flattens_) {
    const json::Value* nested = record.Find(key);
    // A key the record lacks is skipped without a log line, unlike a failed lookup or rule.
    if (nested == nullptr) continue;
    json::Value flat = flatter::Flatten(*nested, key, flatten_options_);
    // A map result adds its entries under the flat keys they already carry; another value that is
    // not null goes out under the configured key, and null adds nothing.
    if (json::Map* entries = flat.AsMap()) {
      for (auto& entry : *entries) out.push_back(std::move(entry));
    } else if (!flat.IsNull()) {
      out.push_back({key, std::move(flat)});
    }
  }
}

runtime::Declaration MapperTransformDeclaration() {
  return runtime::Declare<MapperCfg>({
      .source_name = kMapperSourceName,
      .make =
          [](const runtime::Dependencies&) -> Result<std::unique_ptr<runtime::TransformComponent>> {
        return std::make_unique<MapperTransform>();
      },
      .probe = runtime::NothingToProbe{},
  });
}

}  // namespace agent::components
