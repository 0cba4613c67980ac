#pragma once

#include <cstdio>
#include <string_view>

#include "runtime/component.h"

namespace agent::runtime {

inline constexpr std::string_view kConsoleSinkSourceName = "console";

/// The runtime's console sink: writes each payload as one JSON line and acknowledges an envelope
/// on its success queue, or, when the payload cannot be written, answers on its error queue with
/// the reason.
class ConsoleSink final : public SinkComponent {
 public:
  /// Writes to `out`, which must outlive the sink.
  explicit ConsoleSink(std::FILE* out) : out_(out) {}

  Status Init(const config::SinkCfg& /*config*/) override { return {}; }
  Status Sink(Value value) override;

 private:
  std::FILE* out_;
};

}  // namespace agent::runtime
