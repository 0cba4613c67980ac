#pragma once

#include <string_view>

#include "runtime/component.h"

namespace agent::runtime {

inline constexpr std::string_view kPassThroughSourceName = "filter";

/// The runtime's own "filter": passes every value on unchanged, re-wrapping envelopes. The agent
/// registers its expression filter under the same name, replacing this one.
class PassThroughTransform final : public TransformComponent {
 public:
  Status Init(const config::TransformCfg& /*config*/) override { return {}; }
  Payload Transform(Payload value) override;
};

}  // namespace agent::runtime
