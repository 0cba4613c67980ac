#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "tools/kafka/options.h"

namespace agent::components {

/// The key of `record`'s messages: its "id" when that is a text, else its structural hash (below
/// 2^63) as 16 upper-case hexadecimal digits, so that equal records without an id share a key.
std::string KafkaKey(const json::Value& record);

/// One message per topic and record, topic-major: every record for the first topic, then every
/// record for the next. The value is the record's compact JSON with sorted keys. A record with a
/// number JSON cannot hold (NaN, an infinity) fails the whole batch: writing null instead would
/// publish something else than the record.
Result<std::vector<kafka::Record>> BuildKafkaMessages(const std::vector<std::string>& topics,
                                                      const json::List& records);

}  // namespace agent::components
