#pragma once

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace agent::sandbox::kafka {

/// Whether this build can run the broker. The client library starts its threads with C11
/// `thrd_create` and guards them with C11 mutexes and its own atomics, none of which
/// ThreadSanitizer sees in the library as Debian ships it: its threads crash TSan's allocator, and
/// what they share would read as races. ThreadSanitizer builds therefore leave Kafka out.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kBrokerAvailable = false;
#else
inline constexpr bool kBrokerAvailable = true;
#endif

/// One message of a topic as read back.
struct StoredMessage {
  std::int64_t offset = 0;
  std::optional<std::string> key;
  std::string value;
};

/// A one-broker Kafka cluster on loopback: the Kafka client library's mock cluster, which speaks
/// the real protocol (metadata, produce, fetch, transactions). Topics have one partition: the
/// mock delays every answer of a partition that shares a connection with others, so several
/// partitions would slow each flush by tens of milliseconds.
class Broker {
 public:
  /// Starts the broker with `topics` created.
  static Result<std::unique_ptr<Broker>> Start(const std::vector<std::string>& topics);
  ~Broker() = default;
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  /// "127.0.0.1:PORT": what clients take as their seed broker.
  const std::string& Bootstrap() const { return bootstrap_; }

  /// Creates a topic with one partition; creating one that exists is no error.
  Status CreateTopic(const std::string& name);
  std::vector<std::string> Topics() const;

  /// Down: open connections are closed and new ones refused. Up: accepted again.
  void SetDown();
  void SetUp();
  bool IsUp() const;

  /// The next `count` produce requests fail with the broker error `name` (as the client library
  /// names it, "TOPIC_AUTHORIZATION_FAILED", "NOT_LEADER_FOR_PARTITION", ...). A request carries
  /// the messages of one partition, and a retriable error is retried by the client.
  Status FailProduce(std::size_t count, std::string_view name);

  /// The next `count` produce requests are answered, successfully, only `delay` later: a broker
  /// that hangs with messages in flight.
  void DelayProduce(std::size_t count, std::chrono::milliseconds delay);
  /// How many delayed answers are still to come: a request that took one is still waiting.
  std::size_t DelayedProduceLeft() const;

  /// The next `count` requests that end a transaction (commit or abort) fail with the broker
  /// error `name`, as a coordinator that fenced the producer ("PRODUCER_FENCED") answers.
  Status FailTransactionEnd(std::size_t count, std::string_view name);
  /// The next `count` requests that end a transaction are answered, successfully, only `delay`
  /// later: a coordinator slower than the producer's time-out.
  void DelayTransactionEnd(std::size_t count, std::chrono::milliseconds delay);

  /// Metadata of `topic` answers the broker error `name`, so its messages find no leader and
  /// wait; the empty name lifts it.
  Status SetTopicError(const std::string& topic, std::string_view name);

  /// Up to `limit` messages of `topic` from `offset` on, as far as the topic reaches within
  /// `timeout`; an error when `offset` is before the oldest message the broker still keeps.
  Result<std::vector<StoredMessage>> Read(const std::string& topic, std::int64_t offset,
                                          std::size_t limit,
                                          std::chrono::milliseconds timeout) const;

 private:
  Broker() = default;
  Status FailRequests(std::int16_t api, std::size_t count, std::string_view name);
  void DelayRequests(std::int16_t api, std::size_t count, std::chrono::milliseconds delay);

  struct OwnerDeleter {
    void operator()(rd_kafka_t* handle) const { rd_kafka_destroy(handle); }
  };
  struct ClusterDeleter {
    void operator()(rd_kafka_mock_cluster_t* cluster) const {
      rd_kafka_mock_cluster_destroy(cluster);
    }
  };
  /// The handle the mock cluster belongs to; outlives it.
  std::unique_ptr<rd_kafka_t, OwnerDeleter> owner_;
  std::unique_ptr<rd_kafka_mock_cluster_t, ClusterDeleter> cluster_;
  std::string bootstrap_;
  mutable std::mutex mu_;
  std::vector<std::string> topics_;
  bool up_ = true;
};

}  // namespace agent::sandbox::kafka
