/*
 * Renders a log entry as one JSON object and writes it as one line. FormatJsonLine emits the fixed
 * keys, then the logger's fields, then the call's, and JsonWriter formats before taking its lock,
 * so the lock covers just the write and flush.
 */
#include "tools/log/json_writer.h"

#include <fmt/format.h>

#include <iterator>

#include "json/json.h"
#include "tools/log/console_writer.h"

namespace agent::log {
namespace {

void AppendJsonValue(std::string& out, const Field::Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          json::AppendQuoted(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          json::AppendNumber(out, v);
        } else {
          // Just the two 64-bit integer types get here, and their decimal text is valid JSON as it
          // stands.
          fmt::format_to(std::back_inserter(out), "{}", v);
        }
      },
      value);
}

void AppendKey(std::string& out, std::string_view key) {
  // The comma can lead because the time, written without this helper, comes first in the object.
  out += ',';
  json::AppendQuoted(out, key);
  out += ':';
}

}  // namespace

std::string FormatJsonLine(const Entry& entry) {
  std::string line;
  line.reserve(192);
  line += "{\"time\":";
  json::AppendQuoted(line, FormatRFC3339Local(entry.time, 9));
  AppendKey(line, "level");
  json::AppendQuoted(line, LevelName(entry.level));
  AppendKey(line, "message");
  json::AppendQuoted(line, entry.message);
  for (const Fields* fields : {entry.logger_fields, entry.call_fields}) {
    if (fields == nullptr) continue;
    for (const auto& f : *fields) {
      AppendKey(line, f.key);
      AppendJsonValue(line, f.value);
    }
  }
  line += "}\n";
  return line;
}

void JsonWriter::Write(const Entry& entry) {
  const std::string line = FormatJsonLine(entry);
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), options_.out);
  std::fflush(options_.out);
}

}  // namespace agent::log
