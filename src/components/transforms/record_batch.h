#pragma once

#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "message/message.h"
#include "runtime/payload.h"

namespace agent::components {

/// A batch of record maps: one decoded indicator body per element.
using Records = std::vector<json::Value>;

/// What a rule of a filter or mapper reads its names from: the record's keys, or nothing for a
/// record that is not a map.
const json::Map& RuleEnvironment(const json::Value& record);

/// A received batch of records that the receiving task may change in place, with the answer
/// queues of the generator that sent it.
class RecordBatch {
 public:
  /// Unpacks an envelope carrying Records; the error is Receive's type assertion error.
  static Result<RecordBatch> Take(runtime::Payload value);

  /// The records as they arrived.
  const Records& View() const { return *data_.Get<Records>(); }
  /// The records to change. They are copied first only when another holder still shares them,
  /// so a transform handed the only reference to its envelope changes them without a copy.
  Records& Edit() { return *data_.Mutable<Records>(); }

  /// The envelope to pass on: these records with a fresh ID and the same answer queues.
  runtime::Payload Forward() &&;

 private:
  RecordBatch() = default;

  runtime::Payload data_;
  message::QueuePtr success_;
  message::QueuePtr error_;
};

}  // namespace agent::components
