/*
 * Turns each log entry into an owned record and appends it to a list that a test can query. A
 * context's logger feeds the sink through Write, while the test reads through Lines or
 * WithMessage. One mutex guards the list, and readers get copies, so lines logged later don't
 * change a result already taken.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "tools/log/logger.h"

namespace agent::testing {

/// A log sink that keeps every line, with its fields rendered as text, for assertions.
class CaptureWriter final : public log::Writer {
 public:
  struct Line {
    log::Level level = log::Level::Info;
    std::string message;
    std::map<std::string, log::Field::Value> fields;

    // Strings come back unquoted and other types go through fmt, so an integer 5 gives "5". An
    // absent key gives "<missing>" rather than failing.
    std::string Text(const std::string& key) const {
      auto it = fields.find(key);
      if (it == fields.end()) return "<missing>";
      return std::visit(
          [](const auto& v) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
              return v;
            } else {
              return fmt::format("{}", v);
            }
          },
          it->second);
    }
  };

  void Write(const log::Entry& entry) override {
    Line line{entry.level, std::string(entry.message), {}};
    // Logger fields go first so that a call field with the same key overwrites them; either list
    // may be null.
    for (const auto* fields : {entry.logger_fields, entry.call_fields}) {
      if (fields == nullptr) continue;
      for (const auto& f : *fields) line.fields[f.key] = f.value;
    }
    // Taken only once the line is built, so concurrent writers contend just for the append.
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }

  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::vector<Line> WithMessage(const std::string& message) const {
    std::vector<Line> out;
    // Iterates over a snapshot, so the lock isn't held while comparing; the match is exact and
    // keeps logging order.
    for (auto& line : Lines()) {
      if (line.message == message) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

/// A context whose logger writes to a new capture sink at `level`.
inline std::pair<Context, std::shared_ptr<CaptureWriter>> CapturingContext(log::Level level) {
  auto sink = std::make_shared<CaptureWriter>();
  return {log::WithLogger(Context(), log::Logger(sink, level)), sink};
}

}  // namespace agent::testing
