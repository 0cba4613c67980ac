#include "tools/kafka/producer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "components/kafka/broker_fixture.h"
#include "support/capture_writer.h"

namespace agent::kafka {
namespace {

using testing::BrokerTest;

class ProducerTest : public BrokerTest {
 protected:
  ProducerOptions Options() const {
    ProducerOptions options;
    options.brokers = {broker_->Bootstrap()};
    options.linger = std::chrono::milliseconds(1);
    options.delivery_timeout = std::chrono::seconds(3);
    return options;
  }

  std::unique_ptr<Producer> Make(const ProducerOptions& options) const {
    auto producer = Producer::New(options, log::Logger());
    EXPECT_TRUE(producer) << producer.error().message();
    return producer ? std::move(*producer) : nullptr;
  }
};

std::vector<Record> Records(const std::string& topic, int count, const std::string& tag) {
  std::vector<Record> records;
  for (int i = 0; i < count; ++i) {
    records.push_back({topic, tag + std::to_string(i), "{\"n\":" + std::to_string(i) + "}"});
  }
  return records;
}

bool AllDelivered(const std::vector<Status>& results) {
  for (const auto& result : results) {
    if (!result) return false;
  }
  return true;
}

TEST(ProducerConfigTest, RefusesWhatTheClientCannotBeBuiltFrom) {
  struct Case {
    const char* name;
    std::function<void(ProducerOptions&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"plain sasl",
       [](auto& o) {
         o.sasl = SaslOptions{"PLAIN", "u", "p"};
       },
       "unknown sasl mechanism: PLAIN"},
      {"empty mechanism",
       [](auto& o) {
         o.sasl = SaslOptions{"", "u", "p"};
       },
       "unknown sasl mechanism: "},
      {"no messages per batch", [](auto& o) { o.batch_num_messages = 0; }, "kafka config: "},
      {"tiny requests", [](auto& o) { o.max_request_size = 10; }, "kafka config: "},
      {"negative linger", [](auto& o) { o.linger = std::chrono::microseconds(-1000); },
       "kafka config: "},
  };
  for (const auto& c : cases) {
    ProducerOptions options;
    options.brokers = {"127.0.0.1:1"};
    c.change(options);
    auto producer = Producer::New(options, log::Logger());
    ASSERT_FALSE(producer) << c.name;
    EXPECT_EQ(producer.error().message().rfind(c.error, 0), 0u)
        << c.name << ": " << producer.error().message();
  }
  // SCRAM of either size builds: the handshake happens only when a broker is reached.
  for (const char* mechanism : {"SCRAM-SHA-256", "SCRAM-SHA-512"}) {
    ProducerOptions options;
    options.brokers = {"127.0.0.1:1"};
    options.sasl = SaslOptions{mechanism, "user", "secret"};
    options.version = "2.8.0";
    EXPECT_TRUE(Producer::New(options, log::Logger())) << mechanism;
  }
}

TEST_F(ProducerTest, DeliversEveryRecordInOrderWithItsKey) {
  auto producer = Make(Options());
  ASSERT_TRUE(producer);
  auto records = Records("first", 50, "k");
  records.push_back({"second", std::nullopt, "keyless"});
  const auto results = producer->Produce(records);
  ASSERT_EQ(results.size(), records.size());
  EXPECT_TRUE(AllDelivered(results));

  const auto first = ReadAll("first", 50);
  ASSERT_EQ(first.size(), 50u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].key, records[i].key);
    EXPECT_EQ(first[i].value, records[i].value);
  }
  const auto second = ReadAll("second", 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_FALSE(second[0].key.has_value());
  EXPECT_EQ(second[0].value, "keyless");
  EXPECT_TRUE(producer->Produce({}).empty());
}

// The mock broker keeps only the newest few megabytes of a partition. Reading messages it has
// dropped is refused with the offsets it keeps, never answered with nothing, so a test reading a
// long run back cannot take dropped messages for undelivered ones.
TEST_F(ProducerTest, TheSandboxBrokerRefusesToReadMessagesItDropped) {
  auto producer = Make(Options());
  ASSERT_TRUE(producer);
  const std::string padding(1000, 'x');
  for (int batch = 0; batch < 20; ++batch) {
    std::vector<Record> records;
    for (int i = 0; i < 500; ++i) records.push_back({"first", std::nullopt, padding});
    ASSERT_TRUE(AllDelivered(producer->Produce(records)));
  }

  const auto dropped = broker_->Read("first", 0, 1, std::chrono::seconds(2));
  ASSERT_FALSE(dropped) << "10 MB of messages should be more than the mock keeps";
  const std::string prefix = "read topic 'first': offset 0 is gone, the broker keeps offsets ";
  ASSERT_TRUE(dropped.error().message().starts_with(prefix)) << dropped.error().message();
  const std::int64_t first_kept = std::stoll(dropped.error().message().substr(prefix.size()));
  EXPECT_GT(first_kept, 0);
  const auto kept = broker_->Read("first", first_kept, 1, std::chrono::seconds(2));
  ASSERT_TRUE(kept) << kept.error().message();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].offset, first_kept);
}

TEST_F(ProducerTest, AMessageRefusedAtOnceIsThatMessagesErrorAlone) {
  auto options = Options();
  options.max_request_size = 2000;
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  std::vector<Record> records = Records("first", 3, "k");
  records[1].value = std::string(5000, 'x');
  const auto results = producer->Produce(records);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().message(),
            "produce to topic 'first': Broker: Message size too large");
  EXPECT_TRUE(results[2]);
}

TEST_F(ProducerTest, ABrokerErrorFailsTheMessagesOfThatRequestOnly) {
  // A linger long enough that each batch's three messages go in one request, however busy the
  // machine: the one injected error then reaches all three.
  auto options = Options();
  options.linger = std::chrono::milliseconds(200);
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  ASSERT_TRUE(broker_->FailProduce(1, "INVALID_RECORD"));
  const auto failed = producer->Produce(Records("first", 3, "a"));
  ASSERT_EQ(failed.size(), 3u);
  for (const auto& result : failed) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "deliver to topic 'first': Broker: Broker failed to validate record");
  }
  EXPECT_TRUE(AllDelivered(producer->Produce(Records("first", 3, "b"))));
  // A retriable error is retried by the client and costs nothing.
  ASSERT_TRUE(broker_->FailProduce(2, "NOT_LEADER_FOR_PARTITION"));
  EXPECT_TRUE(AllDelivered(producer->Produce(Records("first", 3, "c"))));
  EXPECT_EQ(ReadAll("first", 6).size(), 6u);
}

TEST_F(ProducerTest, ConcurrentBatchesWaitOnlyForTheirOwnReports) {
  auto producer = Make(Options());
  ASSERT_TRUE(producer);
  // A topic without a leader holds its batch until the delivery time-out; a batch to a healthy
  // topic meanwhile must come back at once, as a flush of the whole client would not.
  ASSERT_TRUE(broker_->CreateTopic("stalled"));
  ASSERT_TRUE(broker_->SetTopicError("stalled", "LEADER_NOT_AVAILABLE"));
  auto stalled =
      std::async(std::launch::async, [&] { return producer->Produce(Records("stalled", 2, "s")); });
  EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(AllDelivered(producer->Produce(Records("first", 5, std::to_string(i)))));
  }
  EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
      << "the healthy batches returned only after the stalled one";
  const auto results = stalled.get();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0]);
  EXPECT_EQ(ReadAll("first", 15).size(), 15u);
}

TEST_F(ProducerTest, ABrokerThatIsDownFailsTheBatchAfterTheTimeoutAndThenRecovers) {
  auto producer = Make(Options());
  ASSERT_TRUE(producer);
  ASSERT_TRUE(AllDelivered(producer->Produce(Records("first", 2, "before"))));
  broker_->SetDown();
  const auto down = producer->Produce(Records("first", 2, "down"));
  ASSERT_EQ(down.size(), 2u);
  for (const auto& result : down) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "deliver to topic 'first': Local: Message timed out");
  }
  broker_->SetUp();
  // The client reconnects on its own back-off; the first batch after that is delivered.
  std::vector<Status> after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    after = producer->Produce(Records("first", 2, "after"));
  } while (!AllDelivered(after) && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(AllDelivered(after));
}

TEST_F(ProducerTest, PurgingFailsWhatWaitsForADeadBrokerAtOnce) {
  auto options = Options();
  options.delivery_timeout = std::chrono::minutes(5);
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  broker_->SetDown();
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async,
                            [&] { return producer->Produce(Records("first", 3, "stuck")); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  producer->PurgeFrom(Clock::now());
  const auto results = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message().rfind("deliver to topic 'first': Local: Purged", 0), 0u)
        << result.error().message();
  }
  // After the purge time, later batches fail at once as well.
  EXPECT_FALSE(producer->Produce(Records("first", 1, "late"))[0]);
}

TEST_F(ProducerTest, TransactionalBatchesCommitOrFailWhole) {
  auto options = Options();
  options.transaction_id = "agent-test";
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  EXPECT_TRUE(AllDelivered(producer->Produce(Records("first", 3, "t1"))));

  // One message refused inside a transaction: the whole batch fails with that cause, and the
  // next transaction still works.
  auto records = Records("first", 3, "t2");
  records[2].value = std::string(2'000'000, 'x');
  const auto refused = producer->Produce(records);
  ASSERT_EQ(refused.size(), 3u);
  for (const auto& result : refused) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "produce to topic 'first': Broker: Message size too large");
  }
  EXPECT_TRUE(AllDelivered(producer->Produce(Records("second", 2, "t3"))));
  EXPECT_EQ(ReadAll("second", 2).size(), 2u);
}

}  // namespace
}  // namespace agent::kafka
