#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "components/generators/replay/feeds_db_generator.h"

namespace agent::components {

inline constexpr std::string_view kFeedsFailedDBGeneratorSourceName = "feeds_failed_db_generator";

/// Resends the recorded failures of one delivery target, one indicator at a time, oldest first,
/// each no sooner than five minutes after its last failure. A resend that is acknowledged marks
/// the failure as sent; one that fails again waits another five minutes.
class FeedsFailedDBGenerator final : public StoredFeedsGenerator {
 public:
  explicit FeedsFailedDBGenerator(std::shared_ptr<service::FeedsService> feeds,
                                  std::chrono::nanoseconds failure_pause = kFailurePause,
                                  LagReporter lag = {});

  /// Works on the failures of the target served by the generator named `feedGenName`.
  Status Init(const config::GeneratorCfg& config) override;

 private:
  Result<std::size_t> Step(const Context& ctx, runtime::Queue& out) override;
};

/// "agent#FeedsFailedDBGenerator", over the shared repositories; it reaches no server.
runtime::Declaration FeedsFailedDBGeneratorDeclaration();

}  // namespace agent::components
