#pragma once

#include <cstdio>
#include <mutex>

#include "tools/log/logger.h"

namespace agent::log {

/// Human-readable lines: "<time> <LVL> <message> key=value ...", the time in RFC 3339 with the
/// local zone offset. Colours the level (and field keys) when asked, normally only on a terminal.
class ConsoleWriter final : public Writer {
 public:
  struct Options {
    std::FILE* out = stderr;
    bool colour = false;
    /// Digits of fractional seconds in the time: 0 (seconds) or 9 (nanoseconds).
    int fraction_digits = 0;
  };

  explicit ConsoleWriter(Options options) : options_(options) {}

  void Write(const Entry& entry) override;

 private:
  Options options_;
  std::mutex mu_;
};

/// The time in RFC 3339 form in the local zone, with `fraction_digits` (0 to 9) digits of seconds.
std::string FormatRFC3339Local(std::chrono::system_clock::time_point t, int fraction_digits);

/// Appends a field value as text: strings bare unless they hold spaces or quotes, then quoted.
void AppendFieldValue(std::string& out, const Field::Value& value);

}  // namespace agent::log
