#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace agent::files {

/// How an output file is opened. APPEND and TRUNCATE differ only in the open flag; ROLLING
/// truncates as well and keeps the number and age of earlier files in bounds.
enum class FileMode { kAppend, kTruncate, kRolling };

/// The output files of one sink, with the defaults already applied: a base name, an extension
/// with its leading point, the mode, and the limits the cleaner applies (0 or less: no limit).
struct FileOptions {
  std::string name = "out";
  std::string ext = ".csv";
  FileMode mode = FileMode::kRolling;
  std::int64_t maxFiles = 0;
  /// Calendar days.
  std::int64_t maxAge = 0;
  /// Period of background cleaning in ROLLING mode; 0 or less: none.
  std::chrono::nanoseconds cleanInterval{0};
};

}  // namespace agent::files
