#pragma once

#include <cstdio>
#include <string_view>

#include "config/node.h"
#include "runtime/component.h"
#include "runtime/declaration.h"

namespace agent::runtime {

inline constexpr std::string_view kBuiltinConsoleSinkSourceName = "console";

/// The record of class "pipeline#ConsoleSink": the base keys only.
struct BuiltinConsoleSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "pipeline#ConsoleSink";
  std::string_view TypeName() const override { return "pipeline.ConsoleSink"; }
};

Status Bind(config::Fields& fields, BuiltinConsoleSinkCfg& record);

/// The runtime's console sink: writes each payload as one JSON line and acknowledges an envelope
/// on its success queue, or, when the payload cannot be written, answers on its error queue with
/// the reason.
class BuiltinConsoleSink final : public SinkComponent {
 public:
  /// Writes to `out`, which must outlive the sink.
  explicit BuiltinConsoleSink(std::FILE* out) : out_(out) {}

  Status Init(const config::SinkCfg& /*config*/) override { return {}; }
  Status Sink(Payload value) override;

 private:
  std::FILE* out_;
};

/// "pipeline#ConsoleSink", writing to standard output; it reaches no server.
Declaration BuiltinConsoleSinkDeclaration();

}  // namespace agent::runtime
