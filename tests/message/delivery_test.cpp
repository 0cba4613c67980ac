/*
 * Checks that a batch handed to a sink gets one answer back, whatever the sink does with it.
 * Deliver plays both sides: the calling thread runs Send and blocks on the answer queues, while a
 * second thread takes the envelope from the output queue and runs the sink function, which
 * normally calls Accept and then Done or Fail. The result and the captured log lines come back as
 * an Outcome for the table of cases to compare. The last test does without threads and follows one
 * handle through a move.
 */
#include "message/delivery.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "domain/feed_indicator.h"
#include "json/value.h"
#include "support/capture_writer.h"

namespace agent::message {
namespace {

using runtime::Payload;
using Records = std::vector<json::Value>;

/// What a sink does with the value it was given.
using SinkBehaviour = std::function<void(const Payload& value, const log::Logger& sink_log)>;

struct Outcome {
  Status sent;  // what the generator's Send returned
  std::vector<testing::CaptureWriter::Line> logged;
};

/// A generator sends `batch` and waits for the answer while a sink thread takes the envelope and
/// behaves as told; an exception leaving the sink is caught the way the runtime's sink node does.
Outcome Deliver(Payload batch, const SinkBehaviour& sink) {
  auto [logged, capture] = testing::CapturingContext(log::Level::Debug);
  const log::Logger sink_log = log::FromContext(logged).With({{"lane_name", "csv_out"}});
  Queue out(1);
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  // Started before Send, which does not return until an answer arrives or the context ends.
  std::jthread sink_thread([&] {
    auto value = out.Receive();
    if (!value) return;
    try {
      // A Delivery held by a throwing sink is destroyed during unwinding, so its answer is given
      // before the catch block runs.
      sink(*value, sink_log);
    } catch (const std::exception&) {
    }
  });
  // Ends Send with an error after 10 seconds if the sink gives no answer, so the test fails
  // instead of hanging.
  auto [ctx, cancel] = WithTimeout(logged, std::chrono::seconds(10));
  Outcome outcome{Send(ctx, std::move(batch), out, success, error), {}};
  // A sink may still log or answer again after Send has returned, as in the answered-twice case;
  // joining first makes the lines and the queue sizes final.
  sink_thread.join();
  outcome.logged = capture->Lines();
  // Send has taken the one answer it waited for, so anything left here is an extra one.
  EXPECT_EQ(success->Size() + error->Size(), 0u) << "an answer nobody takes: answered twice?";
  return outcome;
}

Payload RecordsBatch() { return Payload::Make(Records{json::Value("r1")}); }

TEST(Delivery, EveryBatchGetsExactlyOneAnswerWhateverTheSinkDoes) {
  struct Case {
    const char* why;
    Payload batch;
    SinkBehaviour sink;
    std::string want_error;  // empty: delivered
    std::string want_log;    // a message the sink's logger must have written, if any
  };
  const std::vector<Case> cases = {
      {"a sink that delivers answers done", RecordsBatch(),
       [](const Payload& v, const log::Logger& l) {
         auto delivery = Accept<Records>(v, l);
         ASSERT_TRUE(delivery);
         EXPECT_EQ(delivery->Items().size(), 1u);
         std::move(*delivery).Done();
       },
       "", ""},
      {"a sink that fails answers with its reason", RecordsBatch(),
       [](const Payload& v, const log::Logger& l) {
         auto delivery = Accept<Records>(v, l);
         std::move(*delivery).Fail(Error("target down"));
       },
       "target down", ""},
      {"a sink that forgets to answer still answers, with a failure", RecordsBatch(),
       [](const Payload& v, const log::Logger& l) { auto delivery = Accept<Records>(v, l); },
       "batch left unanswered", "batch left unanswered"},
      {"a sink that throws answers with a failure on the way out", RecordsBatch(),
       [](const Payload& v, const log::Logger& l) {
         auto delivery = Accept<Records>(v, l);
         throw std::runtime_error("sink blew up");
       },
       "batch left unanswered", "batch left unanswered"},
      {"a second answer is refused: the first one stands", RecordsBatch(),
       [](const Payload& v, const log::Logger& l) {
         // Done is called through an rvalue but leaves the object in place, so the handle can
         // still be called and has to know that it has answered.
         auto delivery = Accept<Records>(v, l);
         std::move(*delivery).Done();
         std::move(*delivery).Fail(
             Error("late change of mind"));  // NOLINT(bugprone-use-after-move)
       },
       "", "batch answered twice"},
      {"a batch of another type is answered with the type assertion error",
       Payload::Make(std::vector<domain::FeedIndicator>{}),
       [](const Payload& v, const log::Logger& l) { EXPECT_FALSE(Accept<Records>(v, l)); },
       "type assertion failed: expected std::vector<agent::json::Value>, got "
       "std::vector<agent::domain::FeedIndicator>",
       ""},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Deliver(c.batch, c.sink);
    if (c.want_error.empty()) {
      EXPECT_TRUE(outcome.sent) << c.why << ": " << outcome.sent.error().message();
    } else {
      ASSERT_FALSE(outcome.sent) << c.why;
      EXPECT_EQ(outcome.sent.error().message(), c.want_error) << c.why;
    }
    if (!c.want_log.empty()) {
      bool found = false;
      for (const auto& line : outcome.logged) {
        // Other lines may be logged too; just those with the wanted message are checked, and one
        // is enough.
        if (line.message != c.want_log) continue;
        found = true;
        EXPECT_EQ(line.level, log::Level::Error) << c.why;
        EXPECT_EQ(line.Text("lane_name"), "csv_out") << c.why << ": the log names the sink";
      }
      EXPECT_TRUE(found) << c.why << ": no \"" << c.want_log << "\" log";
    }
  }
}

TEST(Delivery, AHandleMovedOnAnswersOnlyFromItsLastOwner) {
  Queue out(1);
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  ASSERT_TRUE(out.Send(Message::New(RecordsBatch(), success, error)));
  auto value = out.Receive();
  auto first = Accept<Records>(*value, log::Logger());
  ASSERT_TRUE(first);
  {
    Delivery<Records> second = std::move(*first);
    EXPECT_EQ(success->Size() + error->Size(), 0u) << "moving a handle answers nothing";
    std::move(second).Done();
  }
  // Overwriting first destroys the moved-from handle it held, which must not add an answer: the
  // counts stay at one success and no error.
  first = Result<Delivery<Records>>(Err("replaced"));
  EXPECT_EQ(success->Size(), 1u);
  EXPECT_EQ(error->Size(), 0u);
}

}  // namespace
}  // namespace agent::message
