#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agent::kafka {

/// SASL/SCRAM authentication: the mechanism is "SCRAM-SHA-256" or "SCRAM-SHA-512".
struct SaslOptions {
  std::string mechanism;
  std::string username;
  std::string password;
};

/// What a producer is built from. The configuration's Kafka sink settings map onto these one
/// layer up; the delivery time-out is the producer's own and not configurable there.
struct ProducerOptions {
  /// Seed brokers, host:port.
  std::vector<std::string> brokers;
  std::optional<SaslOptions> sasl;
  /// How long the client waits to fill a request; fractions of a millisecond are kept.
  std::chrono::microseconds linger{5000};
  /// Largest number of messages in one request.
  std::int64_t batch_num_messages = 10000;
  /// Largest request sent to a broker, in bytes.
  std::int64_t max_request_size = 1 << 20;
  /// The broker version assumed when a broker cannot tell its own; absent: the client's default.
  std::optional<std::string> version;
  /// Makes every batch one transaction under this id.
  std::optional<std::string> transaction_id;
  /// How long a message may take to be delivered, retries included, before it fails. Bounds
  /// a batch's wait on a broker that is down, so its indicators are recorded as failed and
  /// resent instead of holding the replay.
  std::chrono::milliseconds delivery_timeout{30'000};
};

/// One message to publish. The partition, headers and timestamp are the client's defaults.
struct Record {
  std::string topic;
  /// Absent: a message without a key.
  std::optional<std::string> key;
  std::string value;
};

}  // namespace agent::kafka
