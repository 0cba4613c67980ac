#include "components/transforms/record_batch.h"

#include <utility>

namespace agent::components {

Result<RecordBatch> RecordBatch::Take(runtime::Value value) {
  RecordBatch batch;
  {
    AGENT_TRY_ASSIGN(auto received, message::Receive<Records>(value));
    batch.data_ = received.message->Data();
    batch.success_ = received.message->Success();
    batch.error_ = received.message->Error();
  }
  // With the envelope released here, the batch holds the records' only reference whenever the
  // caller passed the only reference to the envelope.
  value = runtime::Value();
  return batch;
}

runtime::Value RecordBatch::Forward() && {
  return message::Message::New(std::move(data_), std::move(success_), std::move(error_));
}

}  // namespace agent::components
