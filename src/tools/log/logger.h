#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace agent::log {

enum class Level { Trace, Debug, Info, Warn, Error, Fatal };

/// "trace", "debug", "info", "warn", "error", "fatal".
std::string_view LevelName(Level level);
/// Parses a level name; the empty text is "info".
Result<Level> ParseLevel(std::string_view text);

/// One named field of a log line; numbers and booleans stay typed so JSON output keeps them so.
struct Field {
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

  Field(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Field(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Field(std::string k, const char* v) : key(std::move(k)), value(std::string(v)) {}
  Field(std::string k, const agent::Error& e) : key(std::move(k)), value(e.message()) {}
  Field(std::string k, bool v) : key(std::move(k)), value(v) {}
  Field(std::string k, double v) : key(std::move(k)), value(v) {}
  template <class I>
  requires std::is_integral_v<I> &&(!std::is_same_v<I, bool>)Field(std::string k, I v)
      : key(std::move(k)) {
    if constexpr (std::is_signed_v<I>) {
      value = static_cast<std::int64_t>(v);
    } else {
      value = static_cast<std::uint64_t>(v);
    }
  }

  std::string key;
  Value value;
};

using Fields = std::vector<Field>;

/// One log line as handed to a writer.
struct Entry {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string_view message;
  const Fields* logger_fields = nullptr;  // the logger's own fields, first
  const Fields* call_fields = nullptr;    // the fields of this call, after them
};

/// Where log lines go. Implementations must be safe for concurrent Write calls.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(const Entry& entry) = 0;
};

/// A structured logger: a minimum level, a set of fields and a writer. Copies are cheap and share
/// the writer; `With` derives a logger with more fields.
class Logger {
 public:
  /// A logger that writes nowhere.
  Logger() = default;
  Logger(std::shared_ptr<Writer> writer, Level min_level, bool exit_on_fatal = false);

  Logger With(Fields fields) const;

  bool Enabled(Level level) const { return writer_ != nullptr && level >= min_level_; }

  void Log(Level level, std::string_view message, const Fields& fields = {}) const;
  void Trace(std::string_view m, const Fields& f = {}) const { Log(Level::Trace, m, f); }
  void Debug(std::string_view m, const Fields& f = {}) const { Log(Level::Debug, m, f); }
  void Info(std::string_view m, const Fields& f = {}) const { Log(Level::Info, m, f); }
  void Warn(std::string_view m, const Fields& f = {}) const { Log(Level::Warn, m, f); }
  void Error(std::string_view m, const Fields& f = {}) const { Log(Level::Error, m, f); }
  /// Writes the line; a logger made with `exit_on_fatal` then ends the process with status 1.
  void Fatal(std::string_view m, const Fields& f = {}) const;

 private:
  std::shared_ptr<Writer> writer_;
  Level min_level_ = Level::Info;
  bool exit_on_fatal_ = false;
  std::shared_ptr<const Fields> fields_ = std::make_shared<const Fields>();
};

/// The logger attached to a context, or a silent one.
Logger FromContext(const Context& ctx);
/// A child context carrying `logger`.
Context WithLogger(const Context& ctx, Logger logger);

}  // namespace agent::log
