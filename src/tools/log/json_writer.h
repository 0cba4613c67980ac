#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "tools/log/logger.h"

namespace agent::log {

/// One JSON object per line: "time" (RFC 3339, local zone, nanoseconds), "level", "message", then
/// every field as a key of its own, numbers and booleans unquoted.
class JsonWriter final : public Writer {
 public:
  struct Options {
    std::FILE* out = stdout;
  };

  explicit JsonWriter(Options options) : options_(options) {}

  void Write(const Entry& entry) override;

 private:
  Options options_;
  std::mutex mu_;
};

/// The JSON line (with its trailing newline) that JsonWriter writes for `entry`.
std::string FormatJsonLine(const Entry& entry);

}  // namespace agent::log
