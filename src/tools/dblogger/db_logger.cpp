/*
 * Reports database statements and messages through a logger. The logger's most verbose enabled
 * level is taken once, at construction, and from then on filters Write. Trace measures the time
 * since `begin`, renders it with FormatDuration and logs either an error or an info entry.
 */
#include "tools/dblogger/db_logger.h"

#include "domain/repositories.h"

namespace agent::dblogger {

namespace {

// Tries the levels from most to least verbose, so the first enabled one is the answer; with
// nullopt, Write logs nothing.
std::optional<log::Level> MostVerboseLevel(const log::Logger& logger) {
  for (auto level : {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn,
                     log::Level::Error, log::Level::Fatal}) {
    if (logger.Enabled(level)) return level;
  }
  return std::nullopt;
}

/// `value` / 10^`digits` with the fraction's trailing zeros dropped, e.g. (1234, 3) -> "1.234".
std::string Decimal(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  std::uint64_t frac = value % scale;
  if (frac == 0) return out;
  // Zero-padding keeps the fraction's place value: (1005, 3) leaves 5, padded to "005", giving
  // "1.005".
  std::string frac_text = fmt::format("{:0{}}", frac, digits);
  frac_text.erase(frac_text.find_last_not_of('0') + 1);
  return out + "." + frac_text;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  // Through unsigned so that the most negative value still has a magnitude.
  const std::uint64_t ns = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                     : static_cast<std::uint64_t>(count);
  const std::string sign = count < 0 ? "-" : "";
  if (ns < 1'000) return sign + std::to_string(ns) + "ns";
  if (ns < 1'000'000) return sign + Decimal(ns, 3) + "µs";
  if (ns < 1'000'000'000) return sign + Decimal(ns, 6) + "ms";

  constexpr std::uint64_t kSecond = 1'000'000'000;
  // 3,723,500,000,000 ns gives 1 hour, 62 % 60 = 2 minutes and 3.5 seconds: "1h2m3.5s". Zero
  // minutes are still written after hours, as in "1h0m0s".
  const std::uint64_t hours = ns / (3600 * kSecond);
  const std::uint64_t minutes = ns / (60 * kSecond) % 60;
  const std::string seconds = Decimal(ns % (60 * kSecond), 9) + "s";
  if (hours > 0) return fmt::format("{}{}h{}m{}", sign, hours, minutes, seconds);
  if (minutes > 0) return fmt::format("{}{}m{}", sign, minutes, seconds);
  return sign + seconds;
}

// Members initialise in declaration order, so `log_` must be declared before `level_`, and
// `level_` before `trace_enable_`.
DBLogger::DBLogger(log::Logger log)
    : log_(std::move(log)),
      level_(MostVerboseLevel(log_)),
      trace_enable_(level_ == log::Level::Debug) {}

void DBLogger::Write(log::Level level, const std::string& message) const {
  if (level_ && *level_ <= level) log_.Log(level, message);
}

void DBLogger::Trace(Clock::time_point begin, const StatementInfo& info,
                     const std::optional<agent::Error>& err) const {
  // With the ignore flag set, a not-found error is handled as a success.
  const bool failed = err && !(ignore_record_not_found_error_ && err->Is(ErrRecordNotFound()));
  if (!failed && !trace_enable_) return;
  if (failed && !log_.Enabled(log::Level::Error)) return;

  const std::string elapsed = FormatDuration(Clock::now() - begin);
  // The statement is fetched only after both early returns, so unlogged calls never pay for it.
  auto [sql, rows] = info();
  if (failed) {
    log_.Error("db_error", {{"execution_time", elapsed}, {"error", *err}, {"sql", std::move(sql)}});
    return;
  }
  log_.Info("db_request",
            {{"execution_time", elapsed}, {"affected", rows}, {"sql", std::move(sql)}});
}

}  // namespace agent::dblogger
