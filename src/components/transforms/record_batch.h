#pragma once

#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "message/message.h"
#include "runtime/value.h"

namespace agent::components {

/// A batch of record maps: one decoded indicator body per element.
using Records = std::vector<json::Value>;

/// A received batch of records that the receiving task may change in place, with the answer
/// queues of the generator that sent it.
class RecordBatch {
 public:
  /// Unpacks an envelope carrying Records; the error is Receive's type assertion error.
  static Result<RecordBatch> Take(runtime::Value value);

  /// The records as they arrived.
  const Records& View() const { return *data_.Get<Records>(); }
  /// The records to change. They are copied first only when another holder still shares them,
  /// so a transform handed the only reference to its envelope changes them without a copy.
  Records& Edit() { return *data_.Mutable<Records>(); }

  /// The envelope to pass on: these records with a fresh ID and the same answer queues.
  runtime::Value Forward() &&;

 private:
  RecordBatch() = default;

  runtime::Value data_;
  message::QueuePtr success_;
  message::QueuePtr error_;
};

}  // namespace agent::components
