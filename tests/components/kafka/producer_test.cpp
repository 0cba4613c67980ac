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
  const auto results = producer->Produce(Context(), records);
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
  EXPECT_TRUE(producer->Produce(Context(), {}).empty());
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
    ASSERT_TRUE(AllDelivered(producer->Produce(Context(), records)));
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
  const auto results = producer->Produce(Context(), records);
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
  const auto failed = producer->Produce(Context(), Records("first", 3, "a"));
  ASSERT_EQ(failed.size(), 3u);
  for (const auto& result : failed) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "deliver to topic 'first': Broker: Broker failed to validate record");
  }
  EXPECT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 3, "b"))));
  // A retriable error is retried by the client and costs nothing.
  ASSERT_TRUE(broker_->FailProduce(2, "NOT_LEADER_FOR_PARTITION"));
  EXPECT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 3, "c"))));
  EXPECT_EQ(ReadAll("first", 6).size(), 6u);
}

TEST_F(ProducerTest, ConcurrentBatchesWaitOnlyForTheirOwnReports) {
  auto producer = Make(Options());
  ASSERT_TRUE(producer);
  // A topic without a leader holds its batch until the delivery time-out; a batch to a healthy
  // topic meanwhile must come back at once, as a flush of the whole client would not.
  ASSERT_TRUE(broker_->CreateTopic("stalled"));
  ASSERT_TRUE(broker_->SetTopicError("stalled", "LEADER_NOT_AVAILABLE"));
  auto stalled = std::async(
      std::launch::async, [&] { return producer->Produce(Context(), Records("stalled", 2, "s")); });
  EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 5, std::to_string(i)))));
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
  ASSERT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 2, "before"))));
  broker_->SetDown();
  const auto down = producer->Produce(Context(), Records("first", 2, "down"));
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
    after = producer->Produce(Context(), Records("first", 2, "after"));
  } while (!AllDelivered(after) && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(AllDelivered(after));
}

TEST_F(ProducerTest, TheEndOfTheContextFailsWhatWaitsForADeadBrokerAtOnce) {
  auto options = Options();
  options.delivery_timeout = std::chrono::minutes(5);
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  broker_->SetDown();
  auto [ctx, cancel] = WithCancel(Context());
  const auto started = std::chrono::steady_clock::now();
  auto waiting = std::async(std::launch::async, [&, c = ctx] {
    return producer->Produce(c, Records("first", 3, "stuck"));
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  cancel();
  const auto results = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "produce: context canceled");
    EXPECT_TRUE(result.error().Is(ErrCanceled()));
  }
  // Later batches with the ended context fail at once as well.
  EXPECT_FALSE(producer->Produce(ctx, Records("first", 1, "late"))[0]);
}

// A transaction that cannot begin because the broker is down gives up when its context ends,
// not after its own time-out.
TEST_F(ProducerTest, TheEndOfTheContextCutsATransactionShort) {
  auto options = Options();
  options.transaction_id = "agent-cut-short";
  // As long as a transactional producer may have (the transaction's own time-out is a minute).
  options.delivery_timeout = std::chrono::seconds(50);
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  broker_->SetDown();
  auto [ctx, cancel] = WithCancel(Context());
  auto waiting = std::async(
      std::launch::async, [&, c = ctx] { return producer->Produce(c, Records("first", 2, "t")); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  const auto cancelled = std::chrono::steady_clock::now();
  cancel();
  const auto results = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(3));
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().Is(ErrCanceled())) << result.error().message();
  }
  broker_->SetUp();
  std::vector<Status> after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    after = producer->Produce(Context(), Records("second", 1, "after"));
  } while (!AllDelivered(after) && std::chrono::steady_clock::now() < deadline);
  EXPECT_TRUE(AllDelivered(after)) << "the transactions begin once the broker is back";
}

TEST_F(ProducerTest, TransactionalBatchesCommitOrFailWhole) {
  auto options = Options();
  options.transaction_id = "agent-test";
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  EXPECT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 3, "t1"))));

  // One message refused inside a transaction: the whole batch fails with that cause, and the
  // next transaction still works.
  auto records = Records("first", 3, "t2");
  records[2].value = std::string(2'000'000, 'x');
  const auto refused = producer->Produce(Context(), records);
  ASSERT_EQ(refused.size(), 3u);
  for (const auto& result : refused) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "produce to topic 'first': Broker: Message size too large");
  }
  EXPECT_TRUE(AllDelivered(producer->Produce(Context(), Records("second", 2, "t3"))));
  EXPECT_EQ(ReadAll("second", 2).size(), 2u);
}

// A producer fenced by another with its transactional id gets a fatal error: no transaction of
// that client can ever succeed again. The batch it hit fails, the error is reported once, and
// the producer goes on with a client of its own again instead of failing every later batch.
TEST_F(ProducerTest, AFatalTransactionErrorFailsItsBatchOnlyAndIsReportedOnce) {
  auto options = Options();
  options.transaction_id = "agent-fenced";
  auto capture = std::make_shared<testing::CaptureWriter>();
  auto made = Producer::New(options, log::Logger(capture, log::Level::Info));
  ASSERT_TRUE(made) << made.error().message();
  auto& producer = *made;
  ASSERT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 2, "before"))));

  ASSERT_TRUE(broker_->FailTransactionEnd(1, "PRODUCER_FENCED"));
  const auto fenced = producer->Produce(Context(), Records("first", 2, "fenced"));
  ASSERT_EQ(fenced.size(), 2u);
  for (const auto& result : fenced) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find("fenced"), std::string::npos)
        << result.error().message();
  }
  for (int i = 0; i < 3; ++i) {
    const auto after =
        producer->Produce(Context(), Records("second", 2, "after" + std::to_string(i)));
    for (const auto& result : after) {
      EXPECT_TRUE(result) << "batch " << i
                          << " after the fatal error: " << result.error().message();
    }
  }
  EXPECT_EQ(ReadAll("second", 6).size(), 6u);
  EXPECT_EQ(capture->WithMessage("fatal kafka producer error").size(), 1u);
}

// A commit that runs out of its time goes on in the background, and the client documents that it
// must be called again, not aborted: the batch is delivered once the coordinator answers.
TEST_F(ProducerTest, ACommitThatTimesOutIsRetriedAndDelivers) {
  auto options = Options();
  options.transaction_id = "agent-slow-commit";
  options.delivery_timeout = std::chrono::seconds(2);
  auto producer = Make(options);
  ASSERT_TRUE(producer);
  ASSERT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 1, "before"))));

  broker_->DelayTransactionEnd(1, std::chrono::seconds(4));
  const auto slow = producer->Produce(Context(), Records("first", 2, "slow"));
  for (const auto& result : slow) EXPECT_TRUE(result) << result.error().message();
  EXPECT_TRUE(AllDelivered(producer->Produce(Context(), Records("first", 2, "after"))));
  EXPECT_EQ(ReadAll("first", 5).size(), 5u);
}

// Two producers of one process with one transactional id would fence each other batch after
// batch; the second is refused when it is made, and the id is free again once the first is gone.
TEST_F(ProducerTest, ATransactionalIdServesOneProducerOfTheProcessAtATime) {
  auto options = Options();
  options.transaction_id = "agent-shared";
  auto first = Make(options);
  ASSERT_TRUE(first);
  const auto second = Producer::New(options, log::Logger());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(),
            "kafka transactional id \"agent-shared\" is already used by another producer of this "
            "agent: each producer needs an id of its own");
  options.transaction_id = "agent-other";
  EXPECT_TRUE(Producer::New(options, log::Logger()));
  first.reset();
  options.transaction_id = "agent-shared";
  EXPECT_TRUE(Producer::New(options, log::Logger()));
}

}  // namespace
}  // namespace agent::kafka
