/*
 * Checks which database statements DBLogger writes to the log, at what level and with which
 * fields. Each test makes a context whose logger captures its lines, builds a DBLogger from it,
 * and passes Trace a start time, a callback giving the statement's text and row count, and an
 * optional error. The callback is lazy, so the tests also count its calls to show that nothing is
 * expanded when nothing is written.
 */
#include "repository/db_logger.h"

#include <gtest/gtest.h>

#include "domain/repositories.h"
#include "support/capture_writer.h"

namespace agent::repository {
namespace {

using namespace std::chrono_literals;
using testing::CapturingContext;

// Builds the callback that Trace takes. The lambda copies its captures, but calls is a pointer, so
// the counter it points to must outlive the callback.
StatementInfo Statement(const std::string& sql, std::int64_t rows, int* calls = nullptr) {
  return [=] {
    if (calls != nullptr) ++*calls;
    return std::pair{sql, rows};
  };
}

TEST(DBLoggerTrace, DebugLevelLogsEverySuccessfulStatementWithItsTextAndCount) {
  auto [ctx, sink] = CapturingContext(log::Level::Debug);
  // A start time 2 ms in the past stands for a statement that has already run that long, without
  // the test having to sleep.
  DBLogger::FromContext(ctx).Trace(ctx, Clock::now() - 2ms, Statement("SELECT 1", 7), std::nullopt);

  auto lines = sink->WithMessage("db_request");
  ASSERT_EQ(lines.size(), 1U);
  // The request line itself carries level info, although it is written only because the context's
  // logger is at debug.
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].Text("sql"), "SELECT 1");
  EXPECT_EQ(lines[0].Text("affected"), "7");
  // Text() would give the same string for a number or a text field, so the stored type is checked
  // separately: the count must stay an integer.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(lines[0].fields.at("affected")));
  // At least the 2 ms that passed since the statement began, in the compact form.
  EXPECT_TRUE(lines[0].Text("execution_time").ends_with("ms")) << lines[0].Text("execution_time");
}

// Successes are written at debug but not at info or trace. Failures are written from debug to
// error and not at fatal. A missing record is no failure, even when wrapped in another error; at
// debug it is logged as an ordinary request.
TEST(DBLoggerTrace, WhichOutcomesAreWrittenAtWhichLevel) {
  const Error failure("disk I/O error");
  struct Case {
    const char* name;
    log::Level level;
    std::optional<Error> err;
    const char* want_message;  // nullptr: nothing written
  };
  const Case cases[] = {
      {"success at info", log::Level::Info, std::nullopt, nullptr},
      {"success at trace", log::Level::Trace, std::nullopt, nullptr},
      {"failure at debug", log::Level::Debug, failure, "db_error"},
      {"failure at info", log::Level::Info, failure, "db_error"},
      {"failure at error", log::Level::Error, failure, "db_error"},
      {"failure at fatal", log::Level::Fatal, failure, nullptr},
      {"not found at info", log::Level::Info, domain::ErrRecordNotFound(), nullptr},
      {"wrapped not found at error", log::Level::Error,
       Error::Wrap("get sink state: 'x'", domain::ErrRecordNotFound()), nullptr},
      {"not found at debug is an ordinary request", log::Level::Debug, domain::ErrRecordNotFound(),
       "db_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, sink] = CapturingContext(c.level);
    // Counts how often the statement text was built; it has to stay 0 in the cases that write
    // nothing.
    int expanded = 0;
    DBLogger::FromContext(ctx).Trace(ctx, Clock::now(), Statement("DELETE FROM t", 3, &expanded),
                                     c.err);
    auto lines = sink->Lines();
    if (c.want_message == nullptr) {
      EXPECT_TRUE(lines.empty());
      EXPECT_EQ(expanded, 0) << "the statement text is built only for a written line";
      continue;
    }
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].message, c.want_message);
    EXPECT_EQ(lines[0].Text("sql"), "DELETE FROM t");
    // A failure line carries the error in place of the row count.
    if (lines[0].message == "db_error") {
      EXPECT_EQ(lines[0].level, log::Level::Error);
      EXPECT_EQ(lines[0].Text("error"), "disk I/O error");
      EXPECT_EQ(lines[0].fields.count("affected"), 0U);
    }
  }
}

// A statement the stop interrupted did not fail: its call's context was cancelled. One that ran
// out of the call's time did.
TEST(DBLoggerTrace, AStatementTheStopInterruptedIsLoggedAtInfo) {
  // Both contexts below derive from this one, so their lines land in the same sink, in call order.
  auto [logged, sink] = CapturingContext(log::Level::Info);
  auto [ctx, cancel] = WithCancel(logged);
  cancel();
  DBLogger::FromContext(ctx).Trace(ctx, Clock::now(), Statement("SELECT 1", 0), *ctx.Err());
  // A timeout of 0 ms has already run out, which gives a deadline error without waiting.
  auto [late, expire] = WithTimeout(logged, 0ms);
  ASSERT_TRUE(late.Done());
  DBLogger::FromContext(late).Trace(late, Clock::now(), Statement("SELECT 2", 0), *late.Err());
  const auto lines = sink->WithMessage("db_error");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].Text("error"), "context canceled");
  EXPECT_EQ(lines[1].level, log::Level::Error);
  EXPECT_EQ(lines[1].Text("error"), "context deadline exceeded");
}

TEST(DBLoggerMessages, AreWrittenOnlyAtOrAboveTheContextLoggersLevel) {
  auto [ctx, sink] = CapturingContext(log::Level::Warn);
  const DBLogger made = DBLogger::FromContext(ctx);
  // Asking for another level changes nothing: still warn and above.
  const DBLogger& logger = made.LogMode(log::Level::Trace);
  // LogMode hands back the very same object, so the threshold stays with the context's logger and
  // Info below is dropped while Warn and Error pass.
  EXPECT_EQ(&logger, &made);
  logger.Info("opened {}", "db.sqlite");
  logger.Warn("slow {} ms", 12);
  logger.Error("failed {}", "twice");

  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].message, "slow 12 ms");
  EXPECT_EQ(lines[1].level, log::Level::Error);
  EXPECT_EQ(lines[1].message, "failed twice");
}

// Without a logger in the context even a failure must do nothing, and the statement text must not
// be built for it.
TEST(DBLoggerMessages, AContextWithoutLoggerWritesNothingAndTracesNothing) {
  DBLogger logger = DBLogger::FromContext(Context());
  EXPECT_FALSE(logger.TraceEnabled());
  int expanded = 0;
  logger.Trace(Context(), Clock::now(), Statement("SELECT 1", 1, &expanded), Error("boom"));
  EXPECT_EQ(expanded, 0);
}

}  // namespace
}  // namespace agent::repository
