#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "runtime/acknowledgeable.h"
#include "tools/metrics/registry.h"

namespace agent::runtime {

/// The node metric families: "message_total", "transformations_error_total", "buffer_length"
/// and "buffer_capacity", each labelled with the node's "type" and "name".
class NodeMetricFamilies {
 public:
  /// Fails when any of the four names is already registered in `registry`.
  static Result<std::shared_ptr<NodeMetricFamilies>> Register(metrics::Registry& registry);

  std::shared_ptr<metrics::CounterVec> messages;
  std::shared_ptr<metrics::CounterVec> errors;
  std::shared_ptr<metrics::GaugeVec> buffer_length;
  std::shared_ptr<metrics::GaugeVec> buffer_capacity;
};

/// The series of one node; does nothing when metrics are off.
class NodeMetrics {
 public:
  NodeMetrics() = default;
  /// `type` is "input", "transform" or "sink".
  NodeMetrics(const NodeMetricFamilies* families, std::string_view type, std::string_view name);

  /// Counts one value forwarded or sunk.
  void CountMessage() const;
  /// Counts one transform error or erroneous generator value.
  void CountFailure() const;
  /// Records the length and capacity of the queue the node works on.
  void RecordBuffer(const Queue& queue) const;

 private:
  metrics::Counter* messages_ = nullptr;
  metrics::Counter* errors_ = nullptr;
  metrics::Gauge* length_ = nullptr;
  metrics::Gauge* capacity_ = nullptr;
};

}  // namespace agent::runtime
