/*
 * Wrapping must only add text in front: a wrapped error can still be recognised through Is, and
 * its typed data reached through As. Chain runs the try macros over a step that succeeds and one
 * that fails, so the last test sees both ways out of it.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace agent {
namespace {

struct SampleRecord {
  int status = 0;
  std::string Error() const { return fmt::format("{} sample", status); }
};

TEST(Error, WrappingPutsContextInFrontAndKeepsTheCauseRecognisable) {
  const Error sentinel("api not initialized");
  Error wrapped = Wrapf(Error::Wrap("get feeds", sentinel), "run '{}'", "lane");
  EXPECT_EQ(wrapped.message(), "run 'lane': get feeds: api not initialized");
  EXPECT_TRUE(wrapped.Is(sentinel));
  // Identity, not text: another error with the same words is a different error.
  EXPECT_FALSE(wrapped.Is(Error("api not initialized")));
}

TEST(Error, TypedDataIsFoundThroughWrapping) {
  Error err = Error::Wrap("save", Error::From(SampleRecord{404}));
  EXPECT_EQ(err.message(), "save: 404 sample");
  const auto* record = err.As<SampleRecord>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->status, 404);
  EXPECT_EQ(Error("plain").As<SampleRecord>(), nullptr);
}

Status FailingStep() { return Err("step failed"); }
Result<int> Answer() { return 42; }

Result<int> Chain(bool fail) {
  AGENT_TRY_ASSIGN(int value, Answer());
  // On failure the macro returns from Chain at once, so the caller gets "chain: step failed" and
  // never 42 + 1.
  if (fail) AGENT_TRY_WRAP(FailingStep(), "chain");
  return value + 1;
}

TEST(Error, TryMacrosPropagateAndWrap) {
  EXPECT_EQ(Chain(false).value(), 43);
  auto failed = Chain(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "chain: step failed");
}

}  // namespace
}  // namespace agent
