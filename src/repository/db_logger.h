#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "tools/log/logger.h"

namespace agent::repository {

/// The statement text (arguments written in) and the number of rows it affected or returned.
using StatementInfo = std::function<std::pair<std::string, std::int64_t>()>;

/// Statement logger for one repository call, built from the logger carried by the call's context.
///
/// Failed statements are logged as "db_error" at every level; successful ones as "db_request"
/// only while the context logger runs at debug level. "record not found" is not a failure.
class DBLogger {
 public:
  explicit DBLogger(log::Logger log);
  static DBLogger FromContext(const Context& ctx) { return DBLogger(log::FromContext(ctx)); }

  /// The logger keeps the context logger's level; asking for another changes nothing.
  const DBLogger& LogMode(log::Level /*level*/) const { return *this; }

  template <class... Args>
  void Info(fmt::format_string<Args...> format, Args&&... args) const {
    Write(log::Level::Info, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Warn(fmt::format_string<Args...> format, Args&&... args) const {
    Write(log::Level::Warn, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> format, Args&&... args) const {
    Write(log::Level::Error, fmt::format(format, std::forward<Args>(args)...));
  }

  /// Logs one statement of a call made with `ctx` that started at `begin`; `info` is called only
  /// when a line is written, since expanding a large statement costs. A statement the
  /// cancellation of `ctx` interrupted (the agent is stopping) is logged at info level.
  void Trace(const Context& ctx, Clock::time_point begin, const StatementInfo& info,
             const std::optional<agent::Error>& err) const;

  bool TraceEnabled() const { return trace_enable_; }

 private:
  void Write(log::Level level, const std::string& message) const;

  log::Logger log_;
  bool ignore_record_not_found_error_ = true;
  /// The most verbose level the context logger writes; nothing when it writes nowhere.
  std::optional<log::Level> level_;
  bool trace_enable_ = false;
};

}  // namespace agent::repository
