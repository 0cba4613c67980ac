#pragma once

#include <librdkafka/rdkafka.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tools/kafka/options.h"
#include "tools/kafka/transactional_id.h"
#include "tools/log/logger.h"

namespace agent::kafka {

struct PendingBatch;

/// A Kafka producer with a synchronous produce of a list of messages: each call waits for the
/// delivery reports of its own messages only, so concurrent calls never wait on each other.
/// Safe for concurrent use. The client's own log lines go to the logger given at creation.
///
/// With a transactional id, every call is one transaction, and calls take turns: a transactional
/// producer refuses messages outside a transaction. The id is this producer's alone within the
/// process. The client's transactional errors are handled as it documents them: retriable calls
/// are made again, an abortable transaction is aborted and its batch fails, and after a fatal
/// error (the producer was fenced by another with its id) the batch fails and a new client takes
/// over.
class Producer {
 public:
  /// A producer connected lazily to the seed brokers: an unreachable broker fails deliveries,
  /// not creation. Errors: "unknown sasl mechanism: %s", "kafka config: %s", "new kafka
  /// producer: %s", and for a transactional id another producer of this process holds, "kafka
  /// transactional id \"%s\" is already used by another producer of this agent: ...".
  static Result<std::unique_ptr<Producer>> New(const ProducerOptions& options, log::Logger logger);
  ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  /// Publishes `records` and waits until every one is delivered or has failed; one result per
  /// record, in order. A record the client refuses at once (its queue is full, it is too large)
  /// fails with that reason.
  ///
  /// When `ctx` ends first, the messages the client still holds are purged, those of other calls
  /// waiting with them included (the calls of one sink share its stop context), and every record
  /// not delivered fails with the context's error; a transactional step in progress is left to
  /// be finished, or aborted, by the next call.
  std::vector<Status> Produce(const Context& ctx, const std::vector<Record>& records);

 private:
  struct Client;  // the client's handle and what its callbacks reach
  /// What the last transaction left to finish before the next may begin.
  enum class Unfinished { kNothing, kCommit, kAbort };

  Producer(std::unique_ptr<Client> client, const ProducerOptions& options,
           std::optional<TransactionalIdHold> id);

  std::vector<Status> ProducePlain(const Context& ctx, const std::vector<Record>& records);
  std::vector<Status> ProduceTransaction(const Context& ctx, const std::vector<Record>& records);
  /// Finishes what the last transaction left and initialises transactions once; on failure no
  /// transaction may begin.
  Status PrepareTransaction(const Context& ctx);
  /// Commits the transaction in progress, aborting it when it cannot commit; a commit that runs
  /// out of time is left for the next call to finish, and the messages still held are purged.
  Status Commit(const Context& ctx);
  /// Aborts the transaction in progress; what cannot be aborted now is left for the next call.
  Status Abort(const Context& ctx);
  /// After a step failed with `failed`: notes what it left unfinished, or, when the client can
  /// make no transaction again, logs that once at error level and has the next call replace it.
  /// Returns `failed`.
  Error AfterFailedStep(const Error& failed, Unfinished unfinished);
  /// A new client in place of one that failed for good, with no batch out on the old one.
  void ReplaceClient();
  static Result<std::unique_ptr<Client>> NewClient(const ProducerOptions& options,
                                                   log::Logger logger);

  /// Hands `records` to the client; false for those it refused, whose results are then set.
  void Enqueue(const std::vector<Record>& records, PendingBatch& batch);
  /// Waits for the batch's delivery reports, serving them when no other waiting thread does,
  /// and purging once `ctx` has ended.
  void Await(const Context& ctx, PendingBatch& batch);
  rd_kafka_topic_t* Topic(const std::string& name);
  void Purge();

  ProducerOptions options_;
  std::unique_ptr<Client> client_;
  std::optional<TransactionalIdHold> id_;

  struct TopicDeleter {
    void operator()(rd_kafka_topic_t* topic) const { rd_kafka_topic_destroy(topic); }
  };
  std::mutex topics_mu_;
  /// Gone before the client: declared after it.
  std::map<std::string, std::unique_ptr<rd_kafka_topic_t, TopicDeleter>, std::less<>> topics_;

  std::mutex waiting_mu_;  // guards waiting_; taken before any batch's own lock
  std::set<PendingBatch*> waiting_;

  std::mutex transaction_mu_;  // one transaction at a time; guards the three below
  bool transactions_ready_ = false;
  Unfinished unfinished_ = Unfinished::kNothing;
  /// The client failed for good and is replaced before the next transaction.
  bool fatal_ = false;

  /// Held by the one waiting thread that serves the client's delivery reports for everyone.
  std::mutex poll_turn_;
};

}  // namespace agent::kafka
