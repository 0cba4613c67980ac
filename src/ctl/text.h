#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How agentctl writes times, ages and tables for people.
namespace agent::ctl {

/// Now, in microseconds since the Unix epoch.
std::int64_t NowMicros();

/// An RFC 3339 time in UTC with microseconds, as cursors are kept.
std::string FormatTime(std::int64_t micros);

/// A span of seconds in its two largest units: "42s", "5m12s", "2h03m", "3d04h".
std::string FormatAge(std::int64_t seconds);

/// Columns padded to their widest cell, separated by two spaces; numeric columns right-aligned.
class TextTable {
 public:
  /// `numeric[i]` right-aligns column i.
  TextTable(std::vector<std::string> headers, std::vector<bool> numeric);

  void Add(std::vector<std::string> row);
  /// The header line and every row, each ending in a line break.
  std::string Render() const;

 private:
  std::vector<std::vector<std::string>> rows_;
  std::vector<bool> numeric_;
};

}  // namespace agent::ctl
