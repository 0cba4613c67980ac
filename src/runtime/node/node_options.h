#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "runtime/node/node_metrics.h"

namespace agent::runtime {

/// Runtime settings every node applies.
struct NodeOptions {
  /// Return freed memory to the operating system after every value.
  bool release_memory_after_message = false;
  /// Node metric families; nullptr when metrics are off.
  const NodeMetricFamilies* metrics = nullptr;
};

/// What a node does after it forwarded or sank one value.
void AfterMessage(const NodeOptions& options);

/// Runs a call into a component; an exception escaping it comes back as an error, so a faulty
/// component costs one value, never the node's thread.
std::optional<Error> CatchComponentFailure(std::string_view operation,
                                           const std::function<void()>& call);

}  // namespace agent::runtime
