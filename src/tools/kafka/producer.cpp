#include "tools/kafka/producer.h"

#include <algorithm>
#include <array>
#include <condition_variable>

#include "tools/kafka/client_config.h"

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

/// The error of a transactional step, "<step>: <reason>"; nothing for success. Frees `error`.
Status StepResult(std::string_view step, rd_kafka_error_t* error) {
  if (error == nullptr) return {};
  auto failed = Errorf("{}: {}", step, rd_kafka_error_string(error));
  rd_kafka_error_destroy(error);
  return Err(std::move(failed));
}

}  // namespace

Result<std::unique_ptr<Producer>> Producer::New(const ProducerOptions& options,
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
  return std::unique_ptr<Producer>(new Producer(std::move(client), options));
}

Producer::Producer(std::unique_ptr<Client> client, const ProducerOptions& options)
    : client_(std::move(client)),
      delivery_timeout_(options.delivery_timeout),
      transactional_(options.transaction_id.has_value()) {}

Producer::~Producer() {
  // Every Produce call has returned, so nothing waits for a report; drop whatever the client
  // still holds rather than wait on a broker.
  rd_kafka_purge(client_->handle, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
  rd_kafka_poll(client_->handle, 0);
}

std::vector<Status> Producer::Produce(const std::vector<Record>& records) {
  if (records.empty()) return {};
  return transactional_ ? ProduceTransaction(records) : ProducePlain(records);
}

std::vector<Status> Producer::ProducePlain(const std::vector<Record>& records) {
  PendingBatch batch(records.size());
  Enqueue(records, batch);
  Await(batch);
  return std::move(batch.results);
}

std::vector<Status> Producer::ProduceTransaction(const std::vector<Record>& records) {
  std::lock_guard turn(transaction_mu_);
  rd_kafka_t* handle = client_->handle;
  auto failed = [&](const Error& error) { return std::vector<Status>(records.size(), Err(error)); };

  if (abort_pending_) {
    auto aborted =
        StepResult("abort transaction", rd_kafka_abort_transaction(handle, StepTimeoutMs()));
    if (!aborted) return failed(aborted.error());
    abort_pending_ = false;
  }
  if (!transactions_ready_) {
    auto ready =
        StepResult("init transactions", rd_kafka_init_transactions(handle, StepTimeoutMs()));
    if (!ready) return failed(ready.error());
    transactions_ready_ = true;
  }
  if (auto begun = StepResult("begin transaction", rd_kafka_begin_transaction(handle)); !begun) {
    return failed(begun.error());
  }

  PendingBatch batch(records.size());
  Enqueue(records, batch);
  Status outcome;
  {
    std::lock_guard lock(batch.mu);
    const auto refused = std::find_if(batch.results.begin(), batch.results.end(),
                                      [](const Status& s) { return !s; });
    if (refused != batch.results.end()) outcome = *refused;
  }
  if (outcome) {
    outcome =
        StepResult("commit transaction", rd_kafka_commit_transaction(handle, StepTimeoutMs()));
  }
  if (!outcome) {
    // Nothing of this batch may become visible; until an abort succeeds, no transaction begins.
    abort_pending_ = true;
    if (StepResult("abort transaction", rd_kafka_abort_transaction(handle, StepTimeoutMs()))) {
      abort_pending_ = false;
    }
  }
  Await(batch);
  if (!outcome) return failed(outcome.error());
  return std::move(batch.results);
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

void Producer::Await(PendingBatch& batch) {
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
    const Clock::time_point purge_at{Clock::duration(purge_at_.load())};
    const auto now = Clock::now();
    // Purged messages get their reports at once; should some not, purge again.
    if (now >= purge_at && now >= purged_at + kPurgeRetry) {
      Purge();
      purged_at = now;
    }
    const auto wake =
        std::min(purge_at > now ? purge_at : purged_at + kPurgeRetry, now + kLongestWait);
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

void Producer::PurgeFrom(Clock::time_point at) {
  purge_at_.store(at.time_since_epoch().count());
  // Wake every waiting batch so it waits for the new time.
  std::lock_guard lock(waiting_mu_);
  for (PendingBatch* batch : waiting_) {
    std::lock_guard batch_lock(batch->mu);
    batch->cv.notify_all();
  }
}

void Producer::Purge() {
  rd_kafka_purge(client_->handle, RD_KAFKA_PURGE_F_QUEUE | RD_KAFKA_PURGE_F_INFLIGHT);
}

int Producer::StepTimeoutMs() const {
  using std::chrono::milliseconds;
  const Clock::time_point purge_at{Clock::duration(purge_at_.load())};
  milliseconds timeout = delivery_timeout_;
  if (purge_at != Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<milliseconds>(purge_at - Clock::now());
    timeout = std::clamp(left, milliseconds(1), timeout);
  }
  return static_cast<int>(timeout.count());
}

rd_kafka_topic_t* Producer::Topic(const std::string& name) {
  std::lock_guard lock(topics_mu_);
  if (auto it = topics_.find(name); it != topics_.end()) return it->second.get();
  rd_kafka_topic_t* topic = rd_kafka_topic_new(client_->handle, name.c_str(), nullptr);
  if (topic != nullptr) topics_.emplace(name, topic);
  return topic;
}

}  // namespace agent::kafka
