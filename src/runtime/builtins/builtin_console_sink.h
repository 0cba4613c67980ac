#pragma once

#include <cstdio>
#include <string_view>

#include "runtime/component.h"

namespace agent::runtime {

inline constexpr std::string_view kBuiltinConsoleSinkSourceName = "console";

/// The runtime's console sink: writes each payload as one JSON line and acknowledges an envelope
/// on its success queue, or, when the payload cannot be written, puts it back as it came on its
/// error queue.
class BuiltinConsoleSink final : public SinkComponent {
 public:
  /// Writes to `out`, which must outlive the sink.
  explicit BuiltinConsoleSink(std::FILE* out) : out_(out) {}

  Status Init(const config::SinkCfg& /*config*/) override { return {}; }
  Status Sink(Payload value) override;

 private:
  std::FILE* out_;
};

}  // namespace agent::runtime
