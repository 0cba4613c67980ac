/*
 * Writes log lines for database statements and free-form messages through a wrapped logger. The
 * constructor probes that logger once for its most verbose level; Write filters by this stored
 * level, and it also decides whether successful statements are traced. Trace reports failures
 * separately, at a level chosen from the context and the error.
 */
#include "repository/db_logger.h"

#include "domain/repositories.h"
#include "tools/log/failure_level.h"
#include "tools/tracer/duration.h"

namespace agent::repository {

namespace {

std::optional<log::Level> MostVerboseLevel(const log::Logger& logger) {
  // The order matters: the first enabled level is returned, so the list must run from most to
  // least verbose.
  for (auto level : {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn,
                     log::Level::Error, log::Level::Fatal}) {
    if (logger.Enabled(level)) return level;
  }
  return std::nullopt;
}

}  // namespace

DBLogger::DBLogger(log::Logger log)
    : log_(std::move(log)),
      level_(MostVerboseLevel(log_)),
      trace_enable_(level_ == log::Level::Debug) {}

void DBLogger::Write(log::Level level, const std::string& message) const {
  if (level_ && *level_ <= level) log_.Log(level, message);
}

void DBLogger::Trace(const Context& ctx, Clock::time_point begin, const StatementInfo& info,
                     const std::optional<agent::Error>& err) const {
  const bool failed =
      err && !(ignore_record_not_found_error_ && err->Is(domain::ErrRecordNotFound()));
  if (!failed && !trace_enable_) return;
  const log::Level failure_level = failed ? log::FailureLevel(ctx, *err) : log::Level::Error;
  // Both early returns come before info() is called, so an unwritten line never pays for expanding
  // the SQL.
  if (failed && !log_.Enabled(failure_level)) return;

  const std::string elapsed = FormatDuration(Clock::now() - begin);
  auto [sql, rows] = info();
  if (failed) {
    log_.Log(failure_level, "db_error",
             {{"execution_time", elapsed}, {"error", *err}, {"sql", std::move(sql)}});
    return;
  }
  log_.Info("db_request",
            {{"execution_time", elapsed}, {"affected", rows}, {"sql", std::move(sql)}});
}

}  // namespace agent::repository
