/*
 * Drives the built-in Kafka sink directly, without a running runtime, against the fixture's
 * broker, and checks both what reaches the topics and what the sender gets back. A payload
 * normally travels inside an envelope that carries a success queue and an error queue. The sink
 * publishes the payload as JSON and then puts its answer on one of the two queues. Sink also
 * returns the outcome, so the failure test can compare the returned status with the queued answer.
 * The last test finds the sink through the component registry instead of constructing it.
 */
#include "runtime/builtins/builtin_kafka_sink.h"

#include <gtest/gtest.h>

#include "components/kafka/broker_fixture.h"
#include "config/root.h"
#include "json/json.h"
#include "message/message.h"
#include "runtime/component_registry.h"

namespace agent::runtime {
namespace {

class RuntimeKafkaSinkTest : public testing::BrokerTest {
 protected:
  std::unique_ptr<BuiltinKafkaSink> NewSink(std::vector<std::string> topics) const {
    runtime::BuiltinKafkaSinkCfg cfg;
    cfg.name = "domains_out";
    cfg.inputs = {"domains"};
    cfg.common.brokers = {broker_->Bootstrap()};
    cfg.common.topics = std::move(topics);
    cfg.lingerMs = {0, "ms"};
    auto sink = std::make_unique<BuiltinKafkaSink>();
    auto init = sink->Init(cfg);
    EXPECT_TRUE(init) << init.error().message();
    return init ? std::move(sink) : nullptr;
  }
};

TEST_F(RuntimeKafkaSinkTest, PublishesThePayloadAndAcknowledgesOnTheSuccessQueue) {
  auto sink = NewSink({"first", "second"});
  ASSERT_TRUE(sink);
  // TryReceive does not wait, so the answer has to be on its queue by the time Sink returns.
  // Nothing receives while Sink runs, hence room for one answer in each queue.
  auto ok = std::make_shared<Queue>(1);
  auto failed = std::make_shared<Queue>(1);
  const json::List batch = {json::Map{{"fqdn", "a.example"}}, json::Map{{"fqdn", "b.example"}}};
  const Payload value = message::Message::New(Payload::Make(batch), ok, failed);
  EXPECT_TRUE(sink->Sink(value));
  auto answer = ok->TryReceive().value;
  ASSERT_TRUE(answer);
  EXPECT_FALSE(failed->TryReceive().value);
  EXPECT_EQ(answer->AsAcknowledgeable()->ID(), value.AsAcknowledgeable()->ID());
  // The batch is one message per topic, not one per record: two records sent to two topics leave a
  // single two-element array in each.
  for (const char* topic : {"first", "second"}) {
    const auto messages = ReadAll(topic, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_FALSE(messages[0].key.has_value());
    EXPECT_EQ(messages[0].value, R"([{"fqdn":"a.example"},{"fqdn":"b.example"}])");
  }
}

TEST_F(RuntimeKafkaSinkTest, AFailedPublishAnswersWithItsErrorOnTheErrorQueue) {
  auto sink = NewSink({"first"});
  ASSERT_TRUE(sink);
  // The client does not retry this error, so a single injected one is enough to fail the publish.
  ASSERT_TRUE(broker_->FailProduce(1, "INVALID_RECORD"));
  auto ok = std::make_shared<Queue>(1);
  auto failed = std::make_shared<Queue>(1);
  const json::List batch = {json::Map{{"fqdn", "a.example"}}};
  const Payload value = message::Message::New(Payload::Make(batch), ok, failed);
  auto published = sink->Sink(value);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error().message(),
            "publish to kafka: deliver to topic 'first': Broker: Broker failed to validate record");
  EXPECT_FALSE(ok->TryReceive().value);
  auto answer = failed->TryReceive().value;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->AsAcknowledgeable()->ID(), value.AsAcknowledgeable()->ID());
  // The sender learns why, not that the answer was of an unexpected type.
  EXPECT_EQ(message::FailureOf(*answer).message(), published.error().message());
}

TEST_F(RuntimeKafkaSinkTest, AValueWithoutQueuesIsPublishedAndNothingIsAnswered) {
  auto sink = NewSink({"first"});
  ASSERT_TRUE(sink);
  // A bare payload has no envelope and so no queues; the returned status is the only answer.
  EXPECT_TRUE(sink->Sink(Payload::Make(std::string("plain <text>"))));
  const auto messages = ReadAll("first", 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].value, R"("plain \u003ctext\u003e")");
}

TEST(RuntimeKafkaSinkRegistryTest, IsABuiltInUnderKafka) {
  const ComponentRegistry registry = NewRegistryWithBuiltins();
  auto factory = registry.Sink("kafka");
  ASSERT_TRUE(factory);
  auto sink = (*factory)();
  ASSERT_TRUE(sink);
  // The factory hands out the sink through a base pointer, so the cast is what shows which class
  // was registered.
  EXPECT_NE(dynamic_cast<BuiltinKafkaSink*>(sink->get()), nullptr);
}

}  // namespace
}  // namespace agent::runtime
