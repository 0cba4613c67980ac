/*
 * Implements level names and their parsing, the logger's filtering and output, and carrying a
 * logger in a context. A line below the minimum level, or with no writer, is dropped before its
 * entry is built.
 */
#include "tools/log/logger.h"

#include <cstdlib>

namespace agent::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
    case Level::Fatal:
      return "fatal";
  }
  return "unknown";
}

Result<Level> ParseLevel(std::string_view text) {
  if (text.empty()) return Level::Info;
  for (Level l :
       {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error, Level::Fatal}) {
    if (LevelName(l) == text) return l;
  }
  return Err(Errorf("not a valid log level: \"{}\"", text));
}

Logger::Logger(std::shared_ptr<Writer> writer, Level min_level, bool exit_on_fatal)
    : writer_(std::move(writer)), min_level_(min_level), exit_on_fatal_(exit_on_fatal) {}

Logger Logger::With(Fields fields) const {
  Logger child = *this;
  // The fields are copied, not extended in place, since copies of a logger share one list.
  auto merged = std::make_shared<Fields>(*fields_);
  for (auto& f : fields) merged->push_back(std::move(f));
  child.fields_ = std::move(merged);
  return child;
}

void Logger::Log(Level level, std::string_view message, const Fields& fields) const {
  if (!Enabled(level)) return;
  // The entry only points at the message and fields, so a writer must not keep it beyond this
  // call.
  writer_->Write(Entry{std::chrono::system_clock::now(), level, message, fields_.get(), &fields});
}

void Logger::Fatal(std::string_view m, const Fields& f) const {
  Log(Level::Fatal, m, f);
  // Ends the process even when there is no writer and Log wrote nothing.
  if (exit_on_fatal_) std::exit(1);
}

Logger FromContext(const Context& ctx) {
  auto logger = ctx.Value<Logger>();
  return logger ? *logger : Logger();
}

Context WithLogger(const Context& ctx, Logger logger) {
  return ctx.WithValue<Logger>(std::make_shared<const Logger>(std::move(logger)));
}

}  // namespace agent::log
