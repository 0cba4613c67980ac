// The runtime's Kafka sink inside a running runtime: it answers the generator's envelopes on both
// queues, and a stop reaches it, so a broker that hangs cannot hold the stop.

#include <gtest/gtest.h>

#include <future>

#include "components/kafka/broker_fixture.h"
#include "runtime/builtins/builtin_kafka_sink_cfg.h"
#include "runtime/runtime.h"
#include "runtime/test_pipeline.h"
#include "support/process.h"

namespace agent::runtime::testing {
namespace {

// Runs a whole pipeline on a second thread. A test injects its broker faults, calls Start, waits
// for the effect it needs and then calls Stop once, because the future can give its result only
// once.
class RuntimeKafkaPipelineTest : public agent::testing::BrokerTest {
 protected:
  /// One generator of `batches` envelopes into the runtime's "kafka" sink on topic "first".
  void Start(std::vector<Payload> batches) {
    auto input = Input("g", std::move(batches));
    // Envelopes give the sink queues to answer on; the acks that the tests wait for come from
    // those answers.
    input->envelopes = true;
    auto sink = std::make_shared<runtime::BuiltinKafkaSinkCfg>();
    sink->name = "out";
    sink->sourceName = "kafka";
    sink->inputs = {"g"};
    sink->common.brokers = {broker_->Bootstrap()};
    sink->common.topics = {"first"};
    sink->lingerMs = {0, "ms"};
    config::Root root;
    root.settings = TestSettings();
    root.pipelines.push_back(config::PipelineCfg{"p", {input}, {}, {sink}});
    auto created = Runtime::Create(root, registry_, RuntimeOptions{.console = console_.File()});
    ASSERT_TRUE(created) << created.error().message();
    runtime_ = std::move(*created);
    // Serve blocks until the runtime is shut down, so it gets a thread of its own and the test
    // keeps control.
    served_ = std::async(std::launch::async, [this] { return runtime_->Serve(Context()); });
  }

  Status Stop(std::chrono::seconds limit) {
    auto [ctx, cancel] = WithTimeout(Context(), limit);
    auto stopped = runtime_->Shutdown(ctx);
    // Collected after Shutdown, since Serve returns only when the runtime stops. A requested stop
    // must count as success for Serve, whatever became of the batches.
    EXPECT_TRUE(served_.get());
    return stopped;
  }

  static Payload Batch(std::initializer_list<const char*> fqdns) {
    Records records;
    for (const char* fqdn : fqdns) records.push_back(json::Map{{"fqdn", fqdn}});
    return Payload::Make(std::move(records));
  }

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  // Built from recorder_, so it must stay declared after it: members are initialised in
  // declaration order.
  ComponentRegistry registry_ = NewTestRegistry(recorder_);
  CapturedConsole console_;
  std::unique_ptr<Runtime> runtime_;
  // Declared last and so destroyed first: the destructor of a future from std::async waits for
  // Serve to return, and runtime_ must still exist while it does.
  std::future<Status> served_;
};

TEST_F(RuntimeKafkaPipelineTest, AnswersTheGeneratorDoneOnceTheBatchIsPublished) {
  Start({Batch({"a.example", "b.example"})});
  ASSERT_TRUE(recorder_->WaitUntil([](Recorder& r) { return r.AcksLocked("g") == 1; }));
  const auto messages = ReadAll("first", 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].value, R"([{"fqdn":"a.example"},{"fqdn":"b.example"}])");
  EXPECT_TRUE(recorder_->AcksOf("g").at(0));
  EXPECT_TRUE(Stop(std::chrono::seconds(10)));
}

TEST_F(RuntimeKafkaPipelineTest, AFailedPublishReachesTheGeneratorWithItsReason) {
  // Injected before Start, because the generator may send as soon as the runtime serves.
  ASSERT_TRUE(broker_->FailProduce(1, "INVALID_RECORD"));
  Start({Batch({"a.example"})});
  ASSERT_TRUE(recorder_->WaitUntil([](Recorder& r) { return r.AcksLocked("g") == 1; }));
  const Status ack = recorder_->AcksOf("g").at(0);
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error().message(),
            "publish to kafka: deliver to topic 'first': Broker: Broker failed to validate record");
  EXPECT_TRUE(Stop(std::chrono::seconds(10)));
}

TEST_F(RuntimeKafkaPipelineTest, AStopEndsInTimeWhileTheBrokerHangsWithABatchInFlight) {
  broker_->DelayProduce(1, std::chrono::minutes(2));
  Start({Batch({"a.example"})});
  // The count drops to zero once the broker has taken the delayed request. Stopping earlier could
  // find no batch in flight and would prove nothing about a hanging broker.
  ASSERT_TRUE(agent::testing::WaitFor([&] { return broker_->DelayedProduceLeft() == 0; }))
      << "the request never reached the broker";
  const auto stopping = Clock::now();
  EXPECT_TRUE(Stop(std::chrono::seconds(5)));
  // The delivery is cut off 3 s before the stop's end.
  EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(4));
  // With a limit of 5 s the cut-off falls about 2 s into the stop, between the two bounds. The
  // lower bound shows that the delivery was given that time and not dropped as soon as the stop
  // began.
  EXPECT_GE(Clock::now() - stopping, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace agent::runtime::testing
