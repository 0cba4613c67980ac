/*
 * Checks the envelope that carries a batch from a generator to a sink and the answer back. Send
 * wraps the batch in a Message, puts it on the output queue and waits on the success and error
 * queues; the sink finds those queues in the envelope and answers with Done or Fail. Lane bundles
 * the three queues and runs Send on another thread while the test thread acts as the sink. The
 * remaining tests look at the Message itself: unpacking by type, changing or cloning the data, and
 * who owns the queues.
 */
#include "message/message.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "domain/feed_indicator.h"
#include "json/value.h"
#include "tools/log/logger.h"

namespace agent::message {
namespace {

using namespace std::chrono_literals;
using Records = std::vector<json::Value>;
using Indicators = std::vector<domain::FeedIndicator>;
using runtime::Payload;

constexpr auto kDeadline = 10s;

/// Keeps the messages of every log line, for checking what was logged.
class RecordingWriter : public log::Writer {
 public:
  void Write(const log::Entry& entry) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(log::LevelName(entry.level));
    lines_.back().append(" ").append(entry.message);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

/// An error record recognised by kind, like the agent's AppError.
struct RefusedRecord {
  int count = 0;
  std::string Error() const { return "refused " + std::to_string(count); }
};

/// A generator's pair of answer queues and its output queue.
struct Lane {
  // Room for one answer lets a sink answer without waiting for a reader.
  QueuePtr success = std::make_shared<Queue>(1);
  QueuePtr error = std::make_shared<Queue>(1);
  Queue out{1};

  /// Runs Send with a one-record batch while `answer` plays the sink.
  template <class Answer>
  Status SendAnswered(const Context& ctx, Answer answer) {
    // std::launch::async forces a real thread. A deferred call would not run until get(), and the
    // Receive below would wait for a batch nobody had sent.
    auto sent = std::async(std::launch::async, [&] {
      return Send(ctx, Payload::Make(Records{json::Value("r")}), out, success, error);
    });
    auto value = out.Receive();
    EXPECT_TRUE(value.has_value());
    if (value) answer(*value);
    EXPECT_EQ(sent.wait_for(kDeadline), std::future_status::ready);
    return sent.get();
  }
};

const Message& EnvelopeOf(const Payload& value) {
  const auto* message = value.Get<Message>();
  EXPECT_NE(message, nullptr);
  return *message;
}

TEST(MessageSend, ReturnsNothingWhenTheSinkAnswersDone) {
  Lane lane;
  auto status = lane.SendAnswered(Context(), [](const Payload& v) { EnvelopeOf(v).Done(); });
  EXPECT_TRUE(status.has_value());
}

TEST(MessageSend, ReturnsTheSinksErrorKeepingItsKind) {
  Lane lane;
  auto status = lane.SendAnswered(Context(), [](const Payload& v) {
    // Wrapping puts "deliver: " in front of the text, yet As still finds the RefusedRecord inside
    // with its count.
    EnvelopeOf(v).Fail(Error::Wrap("deliver", Error::From(RefusedRecord{3})));
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "deliver: refused 3");
  ASSERT_NE(status.error().As<RefusedRecord>(), nullptr);
  EXPECT_EQ(status.error().As<RefusedRecord>()->count, 3);
}

TEST(MessageSend, ReportsATypeAssertionForAnErrorQueueItemThatIsNoError) {
  struct Case {
    const char* name;
    std::function<void(const Payload&)> answer;
    std::string want;
  };
  // What arrives on the error queue must carry an error. Otherwise the message names what was
  // found: for an envelope that is the type of its data, not Message, and for a bare value the
  // value's own type.
  const std::vector<Case> cases = {
      {"fail without an error", [](const Payload& v) { EnvelopeOf(v).Fail(std::nullopt); },
       "type assertion failed: expected <nil>, got <nil>"},
      {"the envelope itself, as a built-in sink returns a failed value",
       [](const Payload& v) { EnvelopeOf(v).Error()->Send(v); },
       "type assertion failed: expected <nil>, got std::vector<agent::json::Value>"},
      {"a bare value that is no envelope",
       [](const Payload& v) { EnvelopeOf(v).Error()->Send(Payload::Make(std::string("x"))); },
       "type assertion failed: expected <nil>, got std::string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lane lane;
    auto status = lane.SendAnswered(Context(), c.answer);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.want);
  }
}

TEST(MessageSend, ClosedErrorQueueEndsTheWaitWithoutError) {
  Lane lane;
  // Nothing was put on either answer queue, so the closing alone ends the wait, and it counts as
  // success.
  auto status = lane.SendAnswered(Context(), [&](const Payload&) { lane.error->Close(); });
  EXPECT_TRUE(status.has_value());
}

TEST(MessageSend, CancellationWhileWaitingReturnsTheContextErrorAndKeepsTheLateAnswer) {
  Lane lane;
  auto sink = std::make_shared<RecordingWriter>();
  auto [base, cancel] = WithCancel(Context());
  auto ctx = log::WithLogger(base, log::Logger(sink, log::Level::Trace));

  // The sink cancels after taking the batch, so Send is past its output step and waiting for an
  // answer. The init-capture copies cancel because older language rules forbid capturing a
  // structured binding by name.
  auto status = lane.SendAnswered(ctx, [&, cancel = cancel](const Payload&) { cancel(); });
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(ErrCanceled()));
  EXPECT_EQ(sink->Lines(), std::vector<std::string>{"info context done"});

  // The sink answers after the generator gave up: the answer waits in the queue.
  auto late = lane.out.TryReceive();
  EXPECT_FALSE(late.value.has_value()) << "nothing more was sent";
  // A new envelope on the same queues plays the late sink; the success queue is empty, so the
  // answer fits.
  Message(Payload(), lane.success, lane.error).Done();
  EXPECT_EQ(lane.success->Size(), 1u);
}

TEST(Message, AnswersKeepTheIDButNotTheQueuesTheyWaitIn) {
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  const Message sent(Payload::Make(Records{}), success, error);
  // The two answers go to different queues with room for one each, so neither call has to wait.
  sent.Done();
  sent.Fail(Errorf("refused"));
  for (const auto& queue : {success, error}) {
    auto answer = queue->TryReceive().value;
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(EnvelopeOf(*answer).ID(), sent.ID());
    EXPECT_EQ(EnvelopeOf(*answer).Success(), nullptr);
    EXPECT_EQ(EnvelopeOf(*answer).Error(), nullptr);
  }
}

TEST(Message, AnAnswerNobodyTakesDoesNotKeepItsQueueAlive) {
  auto success = std::make_shared<Queue>(1);
  const std::weak_ptr<Queue> watched = success;
  // The temporary envelope dies at the end of this statement, leaving the test's pointer as the
  // last owner. If the queued answer also held the queue, the two would keep each other alive and
  // expired() would be false.
  Message(Payload::Make(Records{}), success, std::make_shared<Queue>(1)).Done();
  EXPECT_EQ(success->Size(), 1u);
  success.reset();
  EXPECT_TRUE(watched.expired());
}

TEST(MessageSend, ReportsAClosedOutputQueueInsteadOfWaitingForever) {
  Lane lane;
  lane.out.Close();
  // Send can run on the test thread here because it fails before it starts waiting for an answer.
  auto status = Send(Context(), Payload::Make(Records{}), lane.out, lane.success, lane.error);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "send message: output queue closed");
}

TEST(MessageReceive, UnpacksOnlyAnEnvelopeOfTheRequestedBatchType) {
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  struct Case {
    const char* name;
    Payload value;
    std::string want_error;  // empty: unpacks
  };
  const std::vector<Case> cases = {
      {"records", Message::New(Payload::Make(Records{json::Value(1)}), success, error), ""},
      {"indicators instead of records", Message::New(Payload::Make(Indicators{}), success, error),
       "type assertion failed: expected std::vector<agent::json::Value>, got "
       "std::vector<agent::domain::FeedIndicator>"},
      {"absent data", Message::New(Payload(), success, error),
       "type assertion failed: expected std::vector<agent::json::Value>, got <nil>"},
      {"a batch without envelope", Payload::Make(Records{}),
       "type assertion failed: expected agent::message::Message, got "
       "std::vector<agent::json::Value>"},
      {"nothing", Payload(), "type assertion failed: expected agent::message::Message, got <nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = Receive<Records>(c.value);
    if (c.want_error.empty()) {
      ASSERT_TRUE(received.has_value());
      // Same address: unpacking hands out the envelope itself, not a copy.
      EXPECT_EQ(received->message.get(), c.value.Get<Message>());
      ASSERT_EQ(received->batch->size(), 1u);
      EXPECT_EQ((*received->batch)[0], json::Value(1));
    } else {
      ASSERT_FALSE(received.has_value());
      EXPECT_EQ(received.error().message(), c.want_error);
    }
  }
}

TEST(Message, UpdateDataKeepsTheQueuesWithAFreshVersion4ID) {
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  auto first = Message::New(Payload::Make(Records{}), success, error);
  auto second = EnvelopeOf(first).UpdateData(Payload::Make(std::string("changed")));
  // The third group must start with 4, the version, and the fourth with 8, 9, a or b, the variant.
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(EnvelopeOf(first).ID(), v4)) << EnvelopeOf(first).ID();
  EXPECT_TRUE(std::regex_match(EnvelopeOf(second).ID(), v4));
  EXPECT_NE(EnvelopeOf(first).ID(), EnvelopeOf(second).ID());
  EXPECT_EQ(EnvelopeOf(second).Success(), success);
  EXPECT_EQ(EnvelopeOf(second).Error(), error);
  EXPECT_EQ(*EnvelopeOf(second).Data().Get<std::string>(), "changed");
}

TEST(Message, CloneCopiesTheBatchButKeepsTheQueues) {
  auto success = std::make_shared<Queue>(1), error = std::make_shared<Queue>(1);
  auto original = Message::New(Payload::Make(Records{json::Value("a")}), success, error);
  auto copy = original.Clone();
  EXPECT_EQ(EnvelopeOf(copy).ID(), EnvelopeOf(original).ID());
  EXPECT_EQ(EnvelopeOf(copy).Success(), success);
  // The addresses differ while the contents match, so the copy has a batch of its own. Unlike
  // UpdateData, Clone keeps the identifier.
  EXPECT_NE(EnvelopeOf(copy).Data().Get<Records>(), EnvelopeOf(original).Data().Get<Records>());
  EXPECT_EQ(*EnvelopeOf(copy).Data().Get<Records>(), *EnvelopeOf(original).Data().Get<Records>());
}

}  // namespace
}  // namespace agent::message
