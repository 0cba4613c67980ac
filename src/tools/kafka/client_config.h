#pragma once

#include <librdkafka/rdkafka.h>

#include <memory>

#include "base/error.h"
#include "tools/kafka/options.h"

namespace agent::kafka {

struct ConfDeleter {
  void operator()(rd_kafka_conf_t* conf) const { rd_kafka_conf_destroy(conf); }
};
using ConfPtr = std::unique_ptr<rd_kafka_conf_t, ConfDeleter>;

/// The client properties `options` stand for: brokers, SASL/SCRAM, linger, batch size, request
/// size, broker version, transactional id and delivery time-out. An unknown SASL mechanism is
/// "unknown sasl mechanism: %s"; a value the client refuses is "kafka config: <its reason>".
Result<ConfPtr> NewClientConfig(const ProducerOptions& options);

}  // namespace agent::kafka
