#include "tools/kafka/producer.h"

#include <algorithm>
#include <array>
#include <condition_variable>

#include "tools/kafka/client_config.h"
#include "tools/kafka/transaction_step.h"

namespace agent::kafka {

struct Producer::Client {
  explicit Client(log::Logger logger) : log(std::move(logger)) {}
  ~Client() {
    if (handle != nullptr) rd_kafka_destroy(handle);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Reached from the client's own threads through the handle's opaque; outlives the handle.
  log::Logger log;
  rd_kafka_t* handle = nullptr;
};

struct PendingBatch;

/// What a message carries to its delivery report: its batch and its place in it.
struct Slot {
  PendingBatch* batch = nullptr;
  std::size_t index = 0;
};

/// One Produce call's messages and their results; filled by the delivery reports.
struct PendingBatch {
  explicit PendingBatch(std::size_t size) : results(size), slots(size) {
    for (std::size_t i = 0; i < size; ++i) slots[i] = Slot{this, i};
  }
  PendingBatch(const PendingBatch&) = delete;
  PendingBatch& operator=(const PendingBatch&) = delete;

  std::mutex mu;
  std::condition_variable cv;
  std::size_t outstanding = 0;
  /// Set when the thread that served the reports left: one of the waiting takes its turn.
  bool turn_left = false;
  std::vector<Status> results;
  std::vector<Slot> slots;
};

namespace {

/// After a purge every message gets its report at once; should one not, purge again this often.
constexpr auto kPurgeRetry = std::chrono::seconds(1);
/// The longest a waiting batch sleeps before it looks again whether it should serve the reports.
constexpr auto kLongestWait = std::chrono::milliseconds(100);
/// How long a commit or an abort may be retried: the client's default transaction time-out,
/// after which the coordinator aborts the transaction itself.
constexpr auto kTransactionTimeout = std::chrono::milliseconds(60'000);

/// Milliseconds from now until `until`, at least 0.
int WaitMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

log::Level LevelOf(int syslog_level) {
  if (syslog_level <= 3) return log::Level::Error;
  if (syslog_level == 4) return log::Level::Warn;
  if (syslog_level <= 6) return log::Level::Info;
  return log::Level::Debug;
}

void OnLog(const rd_kafka_t* handle, int level, const char* facility, const char* text) {
  const auto& logger = *static_cast<const log::Logger*>(rd_kafka_opaque(handle));
  logger.Log(LevelOf(level), "kafka client", {{"facility", facility}, {"detail", text}});
}

void OnDelivery(rd_kafka_t* /*handle*/, const rd_kafka_message_t* message, void* /*opaque*/) {
  auto* slot = static_cast<Slot*>(message->_private);
  if (slot == nullptr) return;
  PendingBatch& batch = *slot->batch;
  // Notified under the lock: the waiter may destroy the batch as soon as it sees zero.
  std::lock_guard lock(batch.mu);
  if (message->err != RD_KAFKA_RESP_ERR_NO_ERROR) {
    batch.results[slot->index] =
        Err(Errorf("deliver to topic '{}': {}", rd_kafka_topic_name(message->rkt),
                   rd_kafka_err2str(message->err)));
  }
  if (--batch.outstanding == 0) batch.cv.notify_all();
}

}  // namespace

Result<std::unique_ptr<Producer::Client>> Producer::NewClient(const ProducerOptions& options,
                                                              log::Logger logger) {
  AGENT_TRY_ASSIGN(ConfPtr conf, NewClientConfig(options));
  auto client = std::make_unique<Client>(std::move(logger));
  rd_kafka_conf_set_opaque(conf.get(), &client->log);
  rd_kafka_conf_set_log_cb(conf.get(), OnLog);
  rd_kafka_conf_set_dr_msg_cb(conf.get(), OnDelivery);

  std::array<char, 512> reason{};
  // On success the handle owns the configuration.
  client->handle = rd_kafka_new(RD_KAFKA_PRODUCER, conf.get(), reason.data(), reason.size());
  if (client->handle == nullptr) return Err(Errorf("new kafka producer: {}", reason.data()));
  (void)conf.release();
  return client;
}

Result<std::unique_ptr<Producer>> Producer::New(const ProducerOptions& options,
                                                log::Logger logger) {
  std::optional<TransactionalIdHold> id;
  if (options.transaction_id) {
    AGENT_TRY_ASSIGN(auto held, TransactionalIdHold::Take(*options.transaction_id));
    id.emplace(std::move(held));
  }
  AGENT_TRY_ASSIGN(auto client, NewClient(options, std::move(logger)));
  return std::unique_ptr<Producer>(new Producer(std::move(client), options, std::move(id)));
}

Producer::Producer(std::unique_ptr<Client> client, const ProducerOptions& options,
                   std::optional<TransactionalIdHold> id)
    : options_(options), client_(std::move(client)), id_(std::move(id)) {}

Producer::~Producer() {
  // Every Produce call has returned, so nothing waits for a report; drop whatever the client
  // still holds rather than wait on a broker.
  Purge();
  rd_kafka_poll(client_->handle, 0);
}

std::vector<Status> Producer::Produce(const Context& ctx, const std::vector<Record>& records) {
  if (records.empty()) return {};
  std::vector<Status> results = id_ ? ProduceTransaction(ctx, records) : ProducePlain(ctx, records);
  // Whatever failed once the context had ended was cut short by it, whatever the client said.
  if (auto ended = ctx.Err()) {
    for (Status& result : results) {
      if (!result) result = Err(Error::Wrap("produce", *ended));
    }
  }
  return results;
}

std::vector<Status> Producer::ProducePlain(const Context& ctx, const std::vector<Record>& records) {
  PendingBatch batch(records.size());
  Enqueue(records, batch);
  Await(ctx, batch);
  return std::move(batch.results);
}

std::vector<Status> Producer::ProduceTransaction(const Context& ctx,
                                                 const std::vector<Record>& records) {
  std::lock_guard turn(transaction_mu_);
  auto failed = [&](const Error& error) { return std::vector<Status>(records.size(), Err(error)); };

  if (fatal_) ReplaceClient();
  if (auto ready = PrepareTransaction(ctx); !ready) return failed(ready.error());
  if (auto begun = RunTxnStep(
          ctx, "begin transaction",
          [&](int) { return rd_kafka_begin_transaction(client_->handle); },
          options_.delivery_timeout);
      !begun) {
    return failed(AfterFailedStep(begun.error(), Unfinished::kNothing));
  }

  PendingBatch batch(records.size());
  Enqueue(records, batch);
  Status enqueued;
  {
    std::lock_guard lock(batch.mu);
    const auto refused = std::find_if(batch.results.begin(), batch.results.end(),
                                      [](const Status& s) { return !s; });
    if (refused != batch.results.end()) enqueued = *refused;
  }
  // Nothing of a batch with a refused message may become visible.
  const Status outcome = enqueued ? Commit(ctx) : Abort(ctx);
  Await(ctx, batch);
  if (!enqueued) return failed(enqueued.error());
  if (!outcome) return failed(outcome.error());
  return std::move(batch.results);
}

Status Producer::PrepareTransaction(const Context& ctx) {
  rd_kafka_t* handle = client_->handle;
  if (unfinished_ == Unfinished::kCommit) {
    // A commit that ran out of time goes on in the background; whatever it comes to, the
    // transaction is over once it answers (or is aborted when it cannot commit).
    auto committed = RunTxnStep(
        ctx, "commit transaction",
        [&](int timeout) { return rd_kafka_commit_transaction(handle, timeout); },
        kTransactionTimeout);
    if (!committed && ActionOf(committed.error()) != TxnAction::kAbort) {
      return Err(AfterFailedStep(committed.error(), Unfinished::kCommit));
    }
    unfinished_ = committed ? Unfinished::kNothing : Unfinished::kAbort;
  }
  if (unfinished_ == Unfinished::kAbort) AGENT_TRY(Abort(ctx));
  if (!transactions_ready_) {
    if (auto ready = RunTxnStep(
            ctx, "init transactions",
            [&](int timeout) { return rd_kafka_init_transactions(client_->handle, timeout); },
            options_.delivery_timeout);
        !ready) {
      return Err(AfterFailedStep(ready.error(), Unfinished::kNothing));
    }
    transactions_ready_ = true;
  }
  return {};
}

Status Producer::Commit(const Context& ctx) {
  auto committed = RunTxnStep(
      ctx, "commit transaction",
      [&](int timeout) { return rd_kafka_commit_transaction(client_->handle, timeout); },
      kTransactionTimeout);
  if (committed) return {};
  if (ActionOf(committed.error()) == TxnAction::kAbort) {
    (void)Abort(ctx);
    return Err(committed.error());
  }
  // Its messages may still be in flight: the batch fails now, and waits for none of them.
  Purge();
  return Err(AfterFailedStep(committed.error(), Unfinished::kCommit));
}

Status Producer::Abort(const Context& ctx) {
  auto aborted = RunTxnStep(
      ctx, "abort transaction",
      [&](int timeout) { return rd_kafka_abort_transaction(client_->handle, timeout); },
      kTransactionTimeout);
  if (aborted) {
    unfinished_ = Unfinished::kNothing;
    return {};
  }
  return Err(AfterFailedStep(aborted.error(), Unfinished::kAbort));
}

Error Producer::AfterFailedStep(const Error& failed, Unfinished unfinished) {
  if (ActionOf(failed) != TxnAction::kReplace) {
    unfinished_ = unfinished;
    return failed;
  }
  client_->log.Error("fatal kafka producer error",
                     {{"error", failed}, {"detail", "the batch fails; a new producer takes over"}});
  fatal_ = true;
  return failed;
}

void Producer::ReplaceClient() {
  auto replacement = NewClient(options_, client_->log);
  if (!replacement) {
    // Tried again with the next batch, which fails meanwhile with this reason.
    client_->log.Error("replace kafka producer", {{"error", replacement.error()}});
    return;
  }
  // Every batch of the old client has its reports: calls take turns, and each waits for its own.
  {
    std::lock_guard lock(topics_mu_);
    topics_.clear();
  }
  client_ = std::move(*replacement);
  fatal_ = false;
  transactions_ready_ = false;
  unfinished_ = Unfinished::kNothing;
}

void Producer::Enqueue(const std::vector<Record>& records, PendingBatch& batch) {
  {
    std::lock_guard lock(batch.mu);
    batch.outstanding = records.size();
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    rd_kafka_resp_err_t refused = RD_KAFKA_RESP_ERR__INVALID_ARG;
    if (rd_kafka_topic_t* topic = Topic(record.topic)) {
      const bool keyed = record.key.has_value();
      const int produced = rd_kafka_produce(
          topic, RD_KAFKA_PARTITION_UA, RD_KAFKA_MSG_F_COPY, const_cast<char*>(record.value.data()),
          record.value.size(), keyed ? record.key->data() : nullptr, keyed ? record.key->size() : 0,
          &batch.slots[i]);
      refused = produced == 0 ? RD_KAFKA_RESP_ERR_NO_ERROR : rd_kafka_last_error();
    }
    if (refused != RD_KAFKA_RESP_ERR_NO_ERROR) {
      std::lock_guard lock(batch.mu);
      batch.results[i] =
          Err(Errorf("produce to topic '{}': {}", record.topic, rd_kafka_err2str(refused)));
      --batch.outstanding;
    }
  }
}

void Producer::Await(const Context& ctx, PendingBatch& batch) {
  {
    std::lock_guard lock(waiting_mu_);
    waiting_.insert(&batch);
  }
  auto done = [&] {
    std::lock_guard lock(batch.mu);
    return batch.outstanding == 0;
  };
  Clock::time_point purged_at = Clock::time_point::min();
  while (!done()) {
    const auto now = Clock::now();
    // Purged messages get their reports at once; should some not, purge again.
    const bool ended = ctx.Done();
    if (ended && now >= purged_at + kPurgeRetry) {
      Purge();
      purged_at = now;
    }
    const auto wake =
        ended ? std::min(purged_at + kPurgeRetry, now + kLongestWait) : now + kLongestWait;
    if (poll_turn_.try_lock()) {
      // This thread serves the client's reports itself, its own and those of any other batch:
      // no hand-over between threads stands between the broker's answer and this batch.
      rd_kafka_poll(client_->handle, WaitMs(wake));
      poll_turn_.unlock();
      continue;
    }
    // Another batch's thread serves the reports and wakes this one, or leaves the turn.
    std::unique_lock lock(batch.mu);
    batch.cv.wait_until(lock, wake, [&] { return batch.outstanding == 0 || batch.turn_left; });
    batch.turn_left = false;
  }
  std::lock_guard lock(waiting_mu_);
  waiting_.erase(&batch);
  // Whoever still waits may have been relying on this thread to serve the reports.
  for (PendingBatch* other : waiting_) {
    std::lock_guard other_lock(other->mu);
    other->turn_left = true;
    other->cv.notify_all();
  }
}

void Producer::Purge() {
  rd_kafka_purge(client_->handle, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
}

rd_kafka_topic_t* Producer::Topic(const std::string& name) {
  std::lock_guard lock(topics_mu_);
  if (auto it = topics_.find(name); it != topics_.end()) return it->second.get();
  rd_kafka_topic_t* topic = rd_kafka_topic_new(client_->handle, name.c_str(), nullptr);
  if (topic != nullptr) topics_.emplace(name, topic);
  return topic;
}

}  // namespace agent::kafka
