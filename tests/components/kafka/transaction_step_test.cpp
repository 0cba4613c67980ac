#include "tools/kafka/transaction_step.h"

#include <gtest/gtest.h>

namespace agent::kafka {
namespace {

// The client flags each error of its transactional API; what the producer does follows from the
// flags alone, as the client's documentation says.
TEST(TxnActionTest, FollowsTheClientsFlags) {
  struct Case {
    bool retriable;
    bool requires_abort;
    bool fatal;
    TxnAction want;
  };
  const Case cases[] = {
      {true, false, false, TxnAction::kRetry},     // a time-out: call again
      {false, true, false, TxnAction::kAbort},     // a message failed for good
      {true, true, false, TxnAction::kAbort},      // aborting wins over retrying
      {false, false, true, TxnAction::kReplace},   // fenced: no transaction can ever succeed
      {true, false, true, TxnAction::kReplace},    // fatal wins over everything
      {false, true, true, TxnAction::kReplace},    //
      {false, false, false, TxnAction::kReplace},  // neither: treated as fatal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionFor(c.retriable, c.requires_abort, c.fatal), c.want)
        << c.retriable << c.requires_abort << c.fatal;
  }
}

TEST(TxnActionTest, AStepItsContextEndedIsUnfinished) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  int calls = 0;
  const Status step = RunTxnStep(
      ctx, "commit transaction",
      [&](int) -> rd_kafka_error_t* {
        ++calls;
        return nullptr;
      },
      std::chrono::seconds(1));
  ASSERT_FALSE(step);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(step.error().message(), "commit transaction: context canceled");
  EXPECT_EQ(ActionOf(step.error()), TxnAction::kRetry);
  EXPECT_EQ(ActionOf(Error::From(TxnFailure{"abort transaction: x", TxnAction::kReplace})),
            TxnAction::kReplace);
}

}  // namespace
}  // namespace agent::kafka
