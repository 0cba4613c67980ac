/*
 * Runs a one-broker mock cluster inside the process and lets a caller script its faults. Start
 * makes a client handle, hangs the cluster on it and creates the topics. The Fail and Delay
 * methods then queue errors or late answers by protocol request type, and the mock uses up one
 * entry per matching request. Read opens a consumer of its own for each call and fetches over the
 * network like an ordinary client. mu_ guards topics_ and up_; methods that touch only the mock go
 * without it.
 */
#include "sandbox/kafka/broker.h"

#include <algorithm>
#include <array>

namespace agent::sandbox::kafka {
namespace {

// Topics are created with a single partition, so 0 is the only one to read.
constexpr int kPartition = 0;
constexpr std::int32_t kBrokerId = 1;
// API keys of the Kafka protocol; the mock picks the queue of errors for a request by this number.
constexpr std::int16_t kProduceRequest = 0;
constexpr std::int16_t kEndTxnRequest = 26;

struct HandleDeleter {
  void operator()(rd_kafka_t* handle) const { rd_kafka_destroy(handle); }
};
using HandlePtr = std::unique_ptr<rd_kafka_t, HandleDeleter>;

struct PartitionsDeleter {
  void operator()(rd_kafka_topic_partition_list_t* list) const {
    rd_kafka_topic_partition_list_destroy(list);
  }
};

struct MessageDeleter {
  void operator()(rd_kafka_message_t* message) const { rd_kafka_message_destroy(message); }
};

// rd_kafka_new takes over `conf` only when it succeeds. Until then it belongs to this function, so
// both failure paths destroy it, and the success path must not.
Result<HandlePtr> NewHandle(rd_kafka_type_t type,
                            const std::vector<std::pair<const char*, std::string>>& settings) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  std::array<char, 512> reason{};
  for (const auto& [name, value] : settings) {
    if (rd_kafka_conf_set(conf, name, value.c_str(), reason.data(), reason.size()) !=
        RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      return Err(Errorf("kafka config: {}", reason.data()));
    }
  }
  rd_kafka_t* handle = rd_kafka_new(type, conf, reason.data(), reason.size());
  if (handle == nullptr) {
    rd_kafka_conf_destroy(conf);
    return Err(Errorf("new kafka client: {}", reason.data()));
  }
  return HandlePtr(handle);
}

std::optional<rd_kafka_resp_err_t> ErrorByName(std::string_view name) {
  const struct rd_kafka_err_desc* descs = nullptr;
  size_t count = 0;
  rd_kafka_get_err_descs(&descs, &count);
  for (size_t i = 0; i < count; ++i) {
    // The library's table can hold entries without a name, and comparing `name` with a null
    // pointer would be undefined.
    if (descs[i].name != nullptr && name == descs[i].name) return descs[i].code;
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<Broker>> Broker::Start(const std::vector<std::string>& topics) {
  AGENT_TRY_ASSIGN(HandlePtr owner, NewHandle(RD_KAFKA_PRODUCER, {{"log_level", "3"}}));
  // Declared after `owner`, so that on a failed start the broker and its cluster are destroyed
  // before the handle the cluster was made from.
  std::unique_ptr<Broker> broker(new Broker());
  broker->cluster_.reset(rd_kafka_mock_cluster_new(owner.get(), 1));
  if (!broker->cluster_) return Err("start kafka mock cluster: failed");
  broker->owner_.reset(owner.release());
  broker->bootstrap_ = rd_kafka_mock_cluster_bootstraps(broker->cluster_.get());
  // Going through CreateTopic means a name listed twice is created once. The first failure drops
  // the whole broker.
  for (const auto& topic : topics) AGENT_TRY(broker->CreateTopic(topic));
  return broker;
}

Status Broker::CreateTopic(const std::string& name) {
  // Held across the check, the creation and the push_back, so two callers with the same name
  // cannot both find it missing and create it twice.
  std::lock_guard lock(mu_);
  if (std::find(topics_.begin(), topics_.end(), name) != topics_.end()) return {};
  if (auto err = rd_kafka_mock_topic_create(cluster_.get(), name.c_str(), 1, 1); err) {
    return Err(Errorf("create topic '{}': {}", name, rd_kafka_err2str(err)));
  }
  topics_.push_back(name);
  return {};
}

std::vector<std::string> Broker::Topics() const {
  std::lock_guard lock(mu_);
  return topics_;
}

void Broker::SetDown() {
  // The lock spans the mock call and the flag, so a concurrent SetUp cannot leave up_ saying the
  // opposite of what was last asked of the mock.
  std::lock_guard lock(mu_);
  (void)rd_kafka_mock_broker_set_down(cluster_.get(), kBrokerId);
  up_ = false;
}

void Broker::SetUp() {
  std::lock_guard lock(mu_);
  (void)rd_kafka_mock_broker_set_up(cluster_.get(), kBrokerId);
  up_ = true;
}

bool Broker::IsUp() const {
  std::lock_guard lock(mu_);
  return up_;
}

Status Broker::FailProduce(std::size_t count, std::string_view name) {
  return FailRequests(kProduceRequest, count, name);
}

void Broker::DelayProduce(std::size_t count, std::chrono::milliseconds delay) {
  DelayRequests(kProduceRequest, count, delay);
}

Status Broker::FailTransactionEnd(std::size_t count, std::string_view name) {
  return FailRequests(kEndTxnRequest, count, name);
}

void Broker::DelayTransactionEnd(std::size_t count, std::chrono::milliseconds delay) {
  DelayRequests(kEndTxnRequest, count, delay);
}

Status Broker::FailRequests(std::int16_t api, std::size_t count, std::string_view name) {
  const auto code = ErrorByName(name);
  // Codes from the broker are positive. The client library's own errors are negative and "no
  // error" is 0, so a known name such as "_PARTITION_EOF" is refused here too.
  if (!code || *code <= 0) return Err(Errorf("unknown broker error: {}", name));
  const std::vector<rd_kafka_resp_err_t> errors(count, *code);
  rd_kafka_mock_push_request_errors_array(cluster_.get(), api, errors.size(), errors.data());
  return {};
}

void Broker::DelayRequests(std::int16_t api, std::size_t count, std::chrono::milliseconds delay) {
  // One entry per request: a count of 3 with 30 s pushes three entries, each holding back one
  // answer by 30 s. The entry carries "no error", so the request still succeeds. The delay in
  // milliseconds must fit an int.
  for (std::size_t i = 0; i < count; ++i) {
    (void)rd_kafka_mock_broker_push_request_error_rtts(cluster_.get(), kBrokerId, api, 1,
                                                       RD_KAFKA_RESP_ERR_NO_ERROR,
                                                       static_cast<int>(delay.count()));
  }
}

std::size_t Broker::DelayedProduceLeft() const {
  // Stays 0 if the call below does not set it. The count comes from the queue of this one broker,
  // which DelayRequests fills; FailRequests pushes to the cluster's queue instead.
  size_t left = 0;
  (void)rd_kafka_mock_broker_error_stack_cnt(cluster_.get(), kBrokerId, kProduceRequest, &left);
  return left;
}

Status Broker::SetTopicError(const std::string& topic, std::string_view name) {
  rd_kafka_resp_err_t code = RD_KAFKA_RESP_ERR_NO_ERROR;
  if (!name.empty()) {
    const auto found = ErrorByName(name);
    if (!found || *found <= 0) return Err(Errorf("unknown broker error: {}", name));
    code = *found;
  }
  rd_kafka_mock_topic_set_error(cluster_.get(), topic.c_str(), code);
  return {};
}

Result<std::vector<StoredMessage>> Broker::Read(const std::string& topic, std::int64_t offset,
                                                std::size_t limit,
                                                std::chrono::milliseconds timeout) const {
  // Without "enable.partition.eof" the loop below would never be told that it reached the end, and
  // each short read would last until the deadline.
  AGENT_TRY_ASSIGN(HandlePtr consumer,
                   NewHandle(RD_KAFKA_CONSUMER, {{"bootstrap.servers", bootstrap_},
                                                 {"group.id", "sandbox-reader"},
                                                 {"enable.auto.commit", "false"},
                                                 {"enable.partition.eof", "true"},
                                                 {"log_level", "3"}}));
  // The mock broker keeps a few megabytes of each partition and drops the oldest messages
  // beyond that; a read from before the first one kept would find nothing and say so nowhere.
  std::int64_t first_kept = 0;
  std::int64_t end = 0;
  // This query may use up the whole `timeout`, and the loop below gets a fresh one, so a call can
  // take about twice as long. With the broker down, Read ends here with an error.
  if (auto err =
          rd_kafka_query_watermark_offsets(consumer.get(), topic.c_str(), kPartition, &first_kept,
                                           &end, static_cast<int>(timeout.count()));
      err) {
    return Err(Errorf("read topic '{}': {}", topic, rd_kafka_err2str(err)));
  }
  // Negative offsets end here as well. That matters because the library gives some of them a
  // special meaning, such as -1 for the end of the partition.
  if (offset < first_kept) {
    return Err(Errorf("read topic '{}': offset {} is gone, the broker keeps offsets {} to {}",
                      topic, offset, first_kept, end));
  }
  std::unique_ptr<rd_kafka_topic_partition_list_t, PartitionsDeleter> partitions(
      rd_kafka_topic_partition_list_new(1));
  rd_kafka_topic_partition_list_add(partitions.get(), topic.c_str(), kPartition)->offset = offset;
  // Assigning the partition directly, rather than subscribing, starts the read at `offset` and
  // involves no group rebalance.
  if (auto err = rd_kafka_assign(consumer.get(), partitions.get()); err) {
    return Err(Errorf("read topic '{}': {}", topic, rd_kafka_err2str(err)));
  }

  std::vector<StoredMessage> messages;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Running out of time is no error: whatever has arrived by then is returned, possibly nothing.
  while (messages.size() < limit && std::chrono::steady_clock::now() < deadline) {
    std::unique_ptr<rd_kafka_message_t, MessageDeleter> message(
        rd_kafka_consumer_poll(consumer.get(), 100));
    // Null means that nothing came within 100 ms; the loop condition then checks the deadline
    // again.
    if (!message) continue;
    if (message->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) break;
    if (message->err) {
      return Err(Errorf("read topic '{}': {}", topic, rd_kafka_message_errstr(message.get())));
    }
    StoredMessage stored{message->offset, std::nullopt,
                         std::string(static_cast<const char*>(message->payload), message->len)};
    // A message without a key keeps nullopt, so it stays distinct from one whose key is empty.
    // Both key and value are copied by length, so zero bytes inside them survive.
    if (message->key != nullptr) {
      stored.key.emplace(static_cast<const char*>(message->key), message->key_len);
    }
    messages.push_back(std::move(stored));
  }
  (void)rd_kafka_consumer_close(consumer.get());
  return messages;
}

}  // namespace agent::sandbox::kafka
