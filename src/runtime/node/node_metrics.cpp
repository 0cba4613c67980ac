/*
 * Registers the node metric families once and lets each node resolve its own series from them by
 * type and name. The lookup happens in the NodeMetrics constructor, so recording a value later is
 * a null check and an update. Without families the pointers stay null and the recording calls do
 * nothing.
 */
#include "runtime/node/node_metrics.h"

namespace agent::runtime {

Result<std::shared_ptr<NodeMetricFamilies>> NodeMetricFamilies::Register(
    metrics::Registry& registry) {
  // NodeMetrics passes its label values in this same order, type before name.
  const std::vector<std::string> labels = {"type", "name"};
  auto families = std::make_shared<NodeMetricFamilies>();
  AGENT_TRY_ASSIGN(
      families->messages,
      registry.NewCounterVec("message_total", "Values a node forwarded or sank.", labels));
  AGENT_TRY_ASSIGN(
      families->errors,
      registry.NewCounterVec("transformations_error_total",
                             "Transform errors and erroneous generator values.", labels));
  AGENT_TRY_ASSIGN(families->buffer_length,
                   registry.NewGaugeVec("buffer_length",
                                        "Values waiting in the queue a node works on.", labels));
  AGENT_TRY_ASSIGN(
      families->buffer_capacity,
      registry.NewGaugeVec("buffer_capacity", "Capacity of the queue a node works on.", labels));
  return families;
}

NodeMetrics::NodeMetrics(const NodeMetricFamilies* families, std::string_view type,
                         std::string_view name) {
  // Leaves the four pointers null, which is how the recording methods know that metrics are off.
  if (families == nullptr) return;
  // The label counts always match, so these lookups cannot fail.
  messages_ = *families->messages->With({type, name});
  errors_ = *families->errors->With({type, name});
  length_ = *families->buffer_length->With({type, name});
  capacity_ = *families->buffer_capacity->With({type, name});
}

void NodeMetrics::CountMessage() const {
  if (messages_) messages_->Inc();
}

void NodeMetrics::CountFailure() const {
  if (errors_) errors_->Inc();
}

void NodeMetrics::RecordBuffer(const Queue& queue) const {
  // The constructor sets both gauges or neither, so testing length_ covers capacity_ as well.
  if (!length_) return;
  length_->Set(static_cast<double>(queue.Size()));
  capacity_->Set(static_cast<double>(queue.Capacity()));
}

}  // namespace agent::runtime
