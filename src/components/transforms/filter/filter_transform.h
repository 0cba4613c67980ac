#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "components/transforms/filter/filter_cfg.h"
#include "expr/expr.h"
#include "json/value.h"
#include "runtime/component.h"
#include "runtime/declaration.h"

namespace agent::components {

inline constexpr std::string_view kFilterSourceName = "filter";

/// Keeps the records of a batch that satisfy every configured rule, in their order, and passes
/// the batch on in an envelope with the same answer queues. Records are never changed.
///
/// Rules are compiled once in Init and only read afterwards, so Transform may run on several
/// threads at once.
class FilterTransform final : public runtime::TransformComponent {
 public:
  /// Takes a FilterCfg. A rule that does not compile is logged ("failed to compile rule")
  /// and left out; only a configuration of another class fails.
  Status Init(const config::TransformCfg& config) override;

  /// An envelope of Records in, the envelope of the kept records out (possibly empty, so the
  /// sink still answers for the whole batch). Anything else is logged and returned as an error.
  runtime::Payload Transform(runtime::Payload value) override;

 private:
  /// True when every rule returns true for `record`; stops at the first rule that does not.
  bool Match(const json::Value& record) const;

  std::string name_;
  std::vector<expr::Program> rules_;
};

/// "agent#Filter" under "filter", in place of the runtime's pass-through filter; it reaches
/// no server.
runtime::Declaration FilterTransformDeclaration();

}  // namespace agent::components
