#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "components/transforms/mapper/mapper_cfg.h"
#include "expr/expr.h"
#include "json/value.h"
#include "jsonpath/jsonpath.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "tools/flatter/flatter.h"

namespace agent::components {

inline constexpr std::string_view kMapperSourceName = "mapper";

/// Turns every record of a batch into a new record made only of configured keys: values picked
/// by JSONPath, values computed by rules, and nested values spread into flat keys.
///
/// Per record R, into a new record O: first each JSONPath key in order, then each rule key in
/// order, then each flattened key. A value found for key K goes to O[K], and also to R[K] when
/// R has no K, so later steps see it; where R already has K, later steps see R's own value.
/// Flattening reads R. A key whose lookup or rule fails is left out of O and logged at debug.
///
/// Queries and programs are compiled once in Init and only read afterwards, so Transform may run
/// on several threads at once.
class MapperTransform final : public runtime::TransformComponent {
 public:
  /// Takes a MapperCfg. A rule that does not compile is logged ("failed to compile rule")
  /// and its key is never produced; only a configuration of another class fails.
  Status Init(const config::TransformCfg& config) override;

  /// An envelope of Records in, an envelope of as many mapped records, in the same order, out.
  /// Anything else is returned as the reading error.
  runtime::Payload Transform(runtime::Payload value) override;

 private:
  /// A JSONPath key with its query, or the error that compiling its path gave.
  struct PathStep {
    std::string key;
    std::string path;
    Result<jsonpath::Query> query;
    /// Whether a later step can read the value from the record.
    bool expose = true;
  };
  /// A rule key with its program, or why it has none.
  struct RuleStep {
    std::string key;
    Result<expr::Program> program;
    bool expose = true;
  };
  /// The mapped record while it is built: entries in the order found, a later one replacing an
  /// earlier one of the same key when the record is finished.
  using Entries = std::vector<json::Map::Entry>;

  /// Maps one record; adds the values it finds to `record` under keys it did not have.
  json::Value MapRecord(json::Value& record) const;
  void LookUpPaths(json::Value& record, Entries& out) const;
  void RunRules(json::Value& record, Entries& out) const;
  void FlattenKeys(const json::Value& record, Entries& out) const;
  /// Marks the steps whose values no later step reads, so that the record is left alone.
  void SkipUnreadExposures();

  std::string name_;
  /// With neither paths nor compiled rules, records pass unchanged and nothing is flattened.
  bool pass_through_ = true;
  std::vector<PathStep> paths_;
  std::vector<RuleStep> rules_;
  std::vector<std::string> flattens_;
  flatter::FlattenOptions flatten_options_;
};

/// "agent#Mapper" under "mapper"; it reaches no server.
runtime::Declaration MapperTransformDeclaration();

}  // namespace agent::components
