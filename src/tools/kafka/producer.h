#pragma once

#include <librdkafka/rdkafka.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "tools/kafka/options.h"
#include "tools/log/logger.h"

namespace agent::kafka {

struct PendingBatch;

/// A Kafka producer with a synchronous produce of a list of messages: each call waits for the
/// delivery reports of its own messages only, so concurrent calls never wait on each other.
/// Safe for concurrent use. The client's own log lines go to the logger given at creation.
///
/// With a transactional id, every call is one transaction, and calls take turns: a transactional
/// producer refuses messages outside a transaction.
class Producer {
 public:
  /// A producer connected lazily to the seed brokers: an unreachable broker fails deliveries,
  /// not creation. Errors: "unknown sasl mechanism: %s", "kafka config: %s", "new kafka
  /// producer: %s".
  static Result<std::unique_ptr<Producer>> New(const ProducerOptions& options, log::Logger logger);
  ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  /// Publishes `records` and waits until every one is delivered or has failed; one result per
  /// record, in order. A record the client refuses at once (its queue is full, it is too large)
  /// fails with that reason.
  std::vector<Status> Produce(const std::vector<Record>& records);

  /// From `at` on, messages still waiting for their broker are purged and fail, and so do those
  /// of later calls at once: a stop that must end by a deadline calls this with a time before
  /// it, so a broker that is down cannot hold the stop.
  void PurgeFrom(Clock::time_point at);

 private:
  struct Client;  // the client's handle and what its callbacks reach
  explicit Producer(std::unique_ptr<Client> client, const ProducerOptions& options);

  std::vector<Status> ProducePlain(const std::vector<Record>& records);
  std::vector<Status> ProduceTransaction(const std::vector<Record>& records);
  /// Hands `records` to the client; false for those it refused, whose results are then set.
  void Enqueue(const std::vector<Record>& records, PendingBatch& batch);
  /// Waits for the batch's delivery reports, serving them when no other waiting thread does,
  /// and purging once the purge time has come.
  void Await(PendingBatch& batch);
  rd_kafka_topic_t* Topic(const std::string& name);
  /// The time left for one transactional step: the delivery time-out, cut at the purge time.
  int StepTimeoutMs() const;
  void Purge();

  std::unique_ptr<Client> client_;
  std::chrono::milliseconds delivery_timeout_;
  bool transactional_ = false;
  std::atomic<Clock::rep> purge_at_{Clock::time_point::max().time_since_epoch().count()};

  struct TopicDeleter {
    void operator()(rd_kafka_topic_t* topic) const { rd_kafka_topic_destroy(topic); }
  };
  std::mutex topics_mu_;
  /// Gone before the client: declared after it.
  std::map<std::string, std::unique_ptr<rd_kafka_topic_t, TopicDeleter>, std::less<>> topics_;

  std::mutex waiting_mu_;  // guards waiting_; taken before any batch's own lock
  std::set<PendingBatch*> waiting_;

  std::mutex transaction_mu_;  // one transaction at a time; guards the two flags below
  bool transactions_ready_ = false;
  bool abort_pending_ = false;

  /// Held by the one waiting thread that serves the client's delivery reports for everyone.
  std::mutex poll_turn_;
};

}  // namespace agent::kafka
