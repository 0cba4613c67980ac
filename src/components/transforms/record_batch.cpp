#include "components/transforms/record_batch.h"

#include <utility>

namespace agent::components {

const json::Map& RuleEnvironment(const json::Value& record) {
  static const json::Map kEmpty;
  const json::Map* map = record.AsMap();
  return map ? *map : kEmpty;
}

Result<RecordBatch> RecordBatch::Take(runtime::Payload value) {
  RecordBatch batch;
  {
    AGENT_TRY_ASSIGN(auto received, message::Receive<Records>(value));
    batch.data_ = received.message->Data();
    batch.success_ = received.message->Success();
    batch.error_ = received.message->Error();
  }
  // With the envelope released here, the batch holds the records' only reference whenever the
  // caller passed the only reference to the envelope.
  value = runtime::Payload();
  return batch;
}

runtime::Payload RecordBatch::Forward() && {
  return message::Message::New(std::move(data_), std::move(success_), std::move(error_));
}

}  // namespace agent::components
