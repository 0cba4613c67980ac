#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/log/logger.h"

namespace agent::ctl {

/// One line a component logged while agentctl ran it: its level, its message and the fields of
/// the call.
struct Note {
  log::Level level = log::Level::Info;
  std::string message;
  log::Fields fields;

  /// The text of field `key`; empty when the line has none or it holds no text.
  std::string Field(std::string_view key) const;
  /// "message: key=value key=value", values as the console log writes them; the message alone
  /// without fields.
  std::string Text() const;
};

/// A log writer that keeps the lines written to it, so that what a component says about a record
/// can be shown beside that record. Safe for concurrent writes.
class NoteTaker final : public log::Writer {
 public:
  void Write(const log::Entry& entry) override;
  /// The lines written since the last Take, oldest first.
  std::vector<Note> Take();

 private:
  std::mutex mu_;
  std::vector<Note> notes_;
};

}  // namespace agent::ctl
