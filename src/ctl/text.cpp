/*
 * Turns clock values and rows of cells into the text agentctl prints. TextTable keeps its header
 * as the first row, so it is measured and padded like the others, and the number of headers fixes
 * the number of columns. Add only stores a row; Render measures them all before it writes the
 * first.
 */
#include "ctl/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tools/rfc3339/rfc3339.h"

namespace agent::ctl {

std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FormatTime(std::int64_t micros) {
  return rfc3339::Format(micros, 0, rfc3339::Fraction::Micros);
}

// What is below the second unit is cut off, not rounded: 7384 s is 2 h, 3 min and 4 s and gives
// "2h03m". A negative span counts as 0.
std::string FormatAge(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  constexpr std::int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
  if (seconds >= kDay) return fmt::format("{}d{:02}h", seconds / kDay, seconds % kDay / kHour);
  if (seconds >= kHour) return fmt::format("{}h{:02}m", seconds / kHour, seconds % kHour / kMinute);
  if (seconds >= kMinute) return fmt::format("{}m{:02}s", seconds / kMinute, seconds % kMinute);
  return fmt::format("{}s", seconds);
}

TextTable::TextTable(std::vector<std::string> headers, std::vector<bool> numeric)
    : numeric_(std::move(numeric)) {
  numeric_.resize(headers.size(), false);
  rows_.push_back(std::move(headers));
}

void TextTable::Add(std::vector<std::string> row) {
  // Short rows gain empty cells and long ones lose their extra cells, so Render can index `widths`
  // and `numeric_` by any cell's position.
  row.resize(numeric_.size());
  rows_.push_back(std::move(row));
}

std::string TextTable::Render() const {
  std::vector<std::size_t> widths(numeric_.size(), 0);
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows_) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const std::string pad(widths[i] - row[i].size(), ' ');
      line += numeric_[i] ? pad + row[i] : row[i] + pad;
    }
    // Drops the padding after the last visible cell. For a blank line the search gives npos, and
    // npos + 1 wraps to 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace agent::ctl
