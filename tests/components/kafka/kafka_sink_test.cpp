/*
 * Checks the Kafka sink against an in-process mock broker: the keys and JSON it publishes, the
 * answer it gives for a batch, and how it behaves on failures, stops and transactions. Most tests
 * build a sink with Config and NewSink, push a batch through Deliver, which reports either done or
 * the error, and read the topics back with ReadAll. Each fixture test gets its own broker and its
 * own captured log, so message counts start from zero. Key derivation and registration are tested
 * without a broker.
 */
#include "components/sinks/kafka/kafka_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include "base/stop_grace.h"
#include "components/kafka/broker_fixture.h"
#include "components/sinks/csv/csv_sink_cfg.h"
#include "components/sinks/kafka/kafka_messages.h"
#include "config/shared_records.h"
#include "json/json.h"
#include "message/message.h"
#include "runtime/component_registry.h"
#include "support/capture_writer.h"
#include "support/deliver.h"

namespace agent::components {
namespace {

using agent::testing::Answer;
using agent::testing::Deliver;

// Text that does not parse fails the test but still returns a default value, since a fatal ASSERT
// cannot be used in a function that returns something.
json::Value Record(std::string_view text) {
  auto value = json::Parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// Accepts 16 uppercase hex digits whose first is at most 7, that is a 64-bit number with its top
// bit clear: 7FFFFFFFFFFFFFFF passes, 8000000000000000 does not.
bool IsHashKey(const std::string& key) {
  return key.size() == 16 && key[0] >= '0' && key[0] <= '7' &&
         key.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

class KafkaSinkTest : public testing::BrokerTest {
 protected:
  components::KafkaSinkCfg Config(std::vector<std::string> topics) const {
    runtime::BuiltinKafkaSinkCfg kafka;
    kafka.common.brokers = {broker_->Bootstrap()};
    kafka.common.topics = std::move(topics);
    // A short linger sends messages almost at once instead of holding them back to fill a batch,
    // which keeps the tests quick.
    kafka.lingerMs = {1, "ms"};
    components::KafkaSinkCfg cfg;
    cfg.name = "kafka";
    cfg.sourceName = "kafka_sink";
    cfg.inputs = {"db"};
    cfg.kafka = std::move(kafka);
    return cfg;
  }

  // Returns null when Init fails, so callers assert on the pointer before they deliver.
  std::unique_ptr<KafkaSink> NewSink(const components::KafkaSinkCfg& cfg) {
    auto sink = std::make_unique<KafkaSink>();
    sink->SetLogger(log::Logger(log_, log::Level::Debug));
    auto init = sink->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return init ? std::move(sink) : nullptr;
  }

  std::size_t Logged(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& line : log_->Lines()) n += line.message == message ? 1 : 0;
    return n;
  }

  std::shared_ptr<agent::testing::CaptureWriter> log_ =
      std::make_shared<agent::testing::CaptureWriter>();
};

TEST_F(KafkaSinkTest, PublishesEveryRecordToEveryTopicTopicMajorWithItsKeyAndCompactJSON) {
  auto sink = NewSink(Config({"first", "second"}));
  ASSERT_TRUE(sink);
  const json::List batch = {
      Record(R"({"id": "ioc-1", "zone": "<a&b>", "count": 42, "ratio": 0.5})"),
      Record(R"({"id": 7, "value": "10.0.0.1"})"),
      Record(R"({"value": "example.org", "tags": ["b", "a"]})"),
  };
  const std::vector<std::string> values = {
      R"({"count":42,"id":"ioc-1","ratio":0.5,"zone":"\u003ca\u0026b\u003e"})",
      R"({"id":7,"value":"10.0.0.1"})",
      R"({"tags":["b","a"],"value":"example.org"})",
  };
  const Answer ack = Deliver(*sink, batch);
  EXPECT_TRUE(ack.done) << ack.error;

  for (const char* topic : {"first", "second"}) {
    const auto messages = ReadAll(topic, 3);
    ASSERT_EQ(messages.size(), 3u) << topic;
    // ReadAll returns messages in the order the topic holds them, so comparing by index also
    // checks that the batch order is kept.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(messages[i].value, values[i]) << topic << " #" << i;
      ASSERT_TRUE(messages[i].key.has_value());
    }
    EXPECT_EQ(*messages[0].key, "ioc-1");
    EXPECT_TRUE(IsHashKey(*messages[1].key)) << *messages[1].key;  // a number id is no key
    EXPECT_TRUE(IsHashKey(*messages[2].key)) << *messages[2].key;  // no id at all
    // Ties the published key to KafkaKey itself, so the cases tested on that function below hold
    // for what the sink sends.
    EXPECT_EQ(*messages[2].key, KafkaKey(batch[2]));
  }
  EXPECT_EQ(Logged("produce message"), 0u);
}

TEST(KafkaKeyTest, EqualRecordsWithoutATextIdShareAKey) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Neither the order of object keys nor that of list items changes the key, but a numeric id
  // still counts as content: ids 1 and 2 give different keys. In the last pair the text id is used
  // as it is, giving "1", while the number leads to a 16-digit hash.
  const Case cases[] = {
      {R"({"value": "x", "tags": [1, 2]})", R"({"tags": [2, 1], "value": "x"})", true},
      {R"({"id": 1, "value": "x"})", R"({"id": 1, "value": "x"})", true},
      {R"({"id": 1, "value": "x"})", R"({"id": 2, "value": "x"})", false},
      {R"({"value": "x"})", R"({"value": "y"})", false},
      {R"({"id": "1"})", R"({"id": 1})", false},
  };
  for (const auto& c : cases) {
    const auto a = KafkaKey(Record(c.a));
    const auto b = KafkaKey(Record(c.b));
    EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(KafkaKey(Record(R"({"id": ""})")), "");  // an empty text id is still the id
}

TEST_F(KafkaSinkTest, NothingToPublishIsAcknowledgedAsDone) {
  auto no_topics = NewSink(Config({}));
  ASSERT_TRUE(no_topics);
  EXPECT_EQ(Logged("no kafka topics configured"), 1u);  // said once, at Init
  EXPECT_TRUE(Deliver(*no_topics, {Record(R"({"id": "a"})")}).done);
  EXPECT_TRUE(Deliver(*no_topics, {Record(R"({"id": "b"})")}).done);
  // Still one after two deliveries: the warning belongs to Init and is not repeated per batch.
  EXPECT_EQ(Logged("no kafka topics configured"), 1u);

  auto sink = NewSink(Config({"first"}));
  ASSERT_TRUE(sink);
  EXPECT_TRUE(Deliver(*sink, {}).done);
  // Expecting zero messages skips the waiting loop, leaving only the final 500 ms read that must
  // come back empty.
  EXPECT_TRUE(ReadAll("first", 0).empty());
}

TEST_F(KafkaSinkTest, ARecordJSONCannotHoldFailsTheBatchAndPublishesNothing) {
  auto sink = NewSink(Config({"first"}));
  ASSERT_TRUE(sink);
  // The first record is valid on its own; it is there to show that one bad record keeps the whole
  // batch from being published.
  json::List batch = {Record(R"({"id": "a"})"),
                      json::Map{{"id", "b"}, {"score", std::numeric_limits<double>::quiet_NaN()}}};
  const Answer ack = Deliver(*sink, std::move(batch));
  EXPECT_FALSE(ack.done);
  EXPECT_EQ(ack.error, "json: unsupported value: NaN");
  EXPECT_EQ(Logged("produce message"), 1u);
  EXPECT_TRUE(ReadAll("first", 0).empty());
}

TEST_F(KafkaSinkTest, ABatchFailsWithTheFirstMessagesError) {
  auto sink = NewSink(Config({"first", "second"}));
  ASSERT_TRUE(sink);
  // The broker refuses the next two requests: the two topics' messages go in one request or in
  // two, in either order, and fail either way.
  ASSERT_TRUE(broker_->FailProduce(2, "INVALID_RECORD"));
  const Answer ack = Deliver(*sink, {Record(R"({"id": "a"})"), Record(R"({"id": "b"})")});
  EXPECT_FALSE(ack.done);
  EXPECT_EQ(ack.error, "deliver to topic 'first': Broker: Broker failed to validate record");
  // Two records to two topics make four messages, yet the failure is logged once for the batch.
  EXPECT_EQ(Logged("produce message"), 1u);
  // A refusal left over when one request carried both topics takes the next batch; the one
  // after it goes through.
  if (!Deliver(*sink, {Record(R"({"id": "c"})")}).done) {
    EXPECT_TRUE(Deliver(*sink, {Record(R"({"id": "d"})")}).done);
  }
}

TEST_F(KafkaSinkTest, ValuesThatAreNotEnvelopesOfRecordsAreRefused) {
  auto sink = NewSink(Config({"first"}));
  ASSERT_TRUE(sink);
  // No envelope: nobody to answer.
  EXPECT_FALSE(sink->Sink(runtime::Payload::Make(std::string("x"))));
  EXPECT_EQ(Logged("parse message"), 1u);
  // An envelope of something else is answered with the type assertion error.
  auto ok = std::make_shared<runtime::Queue>(1);
  // One slot per queue holds the sink's single answer, so Sink can return although nobody is
  // reading yet.
  auto failed = std::make_shared<runtime::Queue>(1);
  EXPECT_FALSE(
      sink->Sink(message::Message::New(runtime::Payload::Make(std::string("x")), ok, failed)));
  EXPECT_FALSE(ok->TryReceive().value);
  auto answer = failed->TryReceive().value;
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->AsAcknowledgeable()->Data().AsError());
  // With a start position of 0, rfind can match only at the beginning, so a result of 0 means the
  // message starts with this text.
  EXPECT_EQ(
      answer->AsAcknowledgeable()->Data().AsError()->message().rfind("type assertion failed", 0),
      0u);
  EXPECT_TRUE(ReadAll("first", 0).empty());
}

TEST_F(KafkaSinkTest, InitChecksTheConfiguration) {
  KafkaSink sink;
  components::CSVSinkCfg other;
  auto refused = sink.Init(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("type assertion failed", 0), 0u);

  auto no_kafka = Config({"first"});
  no_kafka.kafka.reset();
  // Init runs twice, once to see it refuse and once to read the message, so a refusal must leave
  // the sink able to give the same answer again.
  ASSERT_FALSE(sink.Init(no_kafka));
  EXPECT_EQ(sink.Init(no_kafka).error().message(), "invalid kafka config");

  auto plain = Config({"first"});
  // The brokers and topics are valid here, which leaves the mechanism as the reason for the
  // refusal.
  plain.kafka->common.saslAuth = runtime::SaslAuth{"PLAIN", "user", "secret"};
  ASSERT_FALSE(sink.Init(plain));
  EXPECT_EQ(sink.Init(plain).error().message(), "unknown sasl mechanism: PLAIN");
}

TEST_F(KafkaSinkTest, WithATransactionIdEachBatchIsOneTransaction) {
  auto cfg = Config({"first", "second"});
  cfg.kafka->transactionId = "agent-kafka-sink";
  auto sink = NewSink(cfg);
  ASSERT_TRUE(sink);
  EXPECT_TRUE(Deliver(*sink, {Record(R"({"id": "a"})"), Record(R"({"id": "b"})")}).done);
  // A second batch on the same sink shows that the first transaction was finished and another
  // could begin.
  EXPECT_TRUE(Deliver(*sink, {Record(R"({"id": "c"})")}).done);
  // Two messages from the first batch and one from the second; ReadAll also fails the test if the
  // topic holds more.
  EXPECT_EQ(ReadAll("first", 3).size(), 3u);
  EXPECT_EQ(ReadAll("second", 3).size(), 3u);
}

TEST_F(KafkaSinkTest, AStopPurgesWhatWaitsForADeadBrokerSoTheBatchFailsInTime) {
  StopGrace grace(std::chrono::seconds(3));
  auto sink = std::make_unique<KafkaSink>();
  sink->SetLogger(log::Logger(log_, log::Level::Debug));
  // The sink is built by hand rather than with NewSink because the stop context is handed over
  // before Init.
  sink->SetStopContext(grace.Work());
  ASSERT_TRUE(sink->Init(Config({"first"})));
  // Taken down only after Init has succeeded, so it is the delivery that meets the dead broker.
  broker_->SetDown();
  auto waiting =
      std::async(std::launch::async, [&] { return Deliver(*sink, {Record(R"({"id": "a"})")}); });
  // Still unanswered after 300 ms: the batch is really waiting when the stop begins, so the later
  // error comes from the stop and not from an early failure.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // A stop that must end 4 s from now cuts the delivery off about 1 s from now.
  const auto started = Clock::now();
  auto [stop_ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(4));
  grace.Begin(stop_ctx);
  const Answer ack = waiting.get();
  // The cut is due after about 1 s, from 4 s less the 3 s of grace; the 3 s bound leaves room for
  // slow machines yet stays below the stop's own deadline.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(ack.done);
  EXPECT_EQ(ack.error, "produce: context canceled");
  // Cut short by the stop, not failed: nothing at error level.
  for (const auto& line : log_->WithMessage("produce message")) {
    EXPECT_EQ(line.level, log::Level::Info);
  }
  cancel();
}

TEST(KafkaSinkRegistrationTest, RegistersUnderItsSourceName) {
  runtime::ComponentRegistry registry;
  registry.Register(KafkaSinkDeclaration(), {});
  auto factory = registry.Sink("kafka_sink");
  ASSERT_TRUE(factory);
  auto sink = (*factory)();
  ASSERT_TRUE(sink);
  // The registry hands out a base pointer, so the cast checks that the factory built this class
  // and not just some sink.
  EXPECT_NE(dynamic_cast<KafkaSink*>(sink->get()), nullptr);
}

}  // namespace
}  // namespace agent::components
