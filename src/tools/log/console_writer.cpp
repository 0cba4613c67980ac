/*
 * Renders a log entry as one line of text and writes it to a C stream. Write builds the whole line
 * first, from the time, short level, message and the two field lists, colouring parts when asked,
 * and takes the lock only to output it. The time and field formatting can also be called on their
 * own.
 */
#include "tools/log/console_writer.h"

#include <fmt/format.h>

#include <ctime>

namespace agent::log {
namespace {

std::string_view ShortLevel(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRC";
    case Level::Debug:
      return "DBG";
    case Level::Info:
      return "INF";
    case Level::Warn:
      return "WRN";
    case Level::Error:
      return "ERR";
    case Level::Fatal:
      return "FTL";
  }
  return "???";
}

std::string_view LevelColour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[31m";
    case Level::Error:
    case Level::Fatal:
      return "\x1b[1m\x1b[31m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[90m";
constexpr std::string_view kCyan = "\x1b[36m";

bool NeedsQuotes(std::string_view s) {
  // An empty value prints as key="" rather than as a bare key=.
  if (s.empty()) return true;
  for (char c : s) {
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

std::string FormatRFC3339Local(std::chrono::system_clock::time_point t, int fraction_digits) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(t);
  // The cast rounds toward zero, so a time before 1970 would land a second late with a negative
  // fraction: -0.25 s becomes 0, then -1 here, leaving 750000000 ns.
  if (secs > t) secs -= seconds(1);
  std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  if (fraction_digits > 0) {
    auto nanos = duration_cast<nanoseconds>(t - secs).count();
    // Padding to nine digits keeps the leading zeros when the tail is cut: 5 ms is 005000000, and
    // three digits give 005.
    auto frac = fmt::format("{:09d}", nanos);
    out += '.';
    out += frac.substr(0, static_cast<std::size_t>(fraction_digits));
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so that both parts format without one: -12600 gives 3 and 30,
    // printed as -03:30.
    if (off < 0) off = -off;
    out += fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

void AppendFieldValue(std::string& out, const Field::Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          if (NeedsQuotes(v)) {
            out += '"';
            for (char c : v) {
              // A quote or backslash inside the value is escaped so that a reader can tell where
              // the value ends.
              if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
              } else if (c == '\n') {
                out += "\\n";
              } else {
                out += c;
              }
            }
            out += '"';
          } else {
            out += v;
          }
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else {
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value);
}

void ConsoleWriter::Write(const Entry& entry) {
  std::string line;
  line.reserve(160);
  const bool c = options_.colour;
  if (c) line += kDim;
  line += FormatRFC3339Local(entry.time, options_.fraction_digits);
  if (c) line += kReset;
  line += ' ';
  if (c) line += LevelColour(entry.level);
  line += ShortLevel(entry.level);
  if (c) line += kReset;
  line += ' ';
  line += entry.message;
  for (const Fields* fields : {entry.logger_fields, entry.call_fields}) {
    if (fields == nullptr) continue;
    for (const auto& f : *fields) {
      line += ' ';
      if (c) line += kCyan;
      line += f.key;
      line += '=';
      if (c) line += kReset;
      AppendFieldValue(line, f.value);
    }
  }
  line += '\n';
  std::lock_guard lock(mu_);
  // One write and flush under the lock keeps the lines of concurrent callers whole.
  std::fwrite(line.data(), 1, line.size(), options_.out);
  std::fflush(options_.out);
}

}  // namespace agent::log
