#include "ctl/notes.h"

#include <utility>
#include <variant>

#include "tools/log/console_writer.h"

namespace agent::ctl {

std::string Note::Field(std::string_view key) const {
  for (const auto& field : fields) {
    if (field.key != key) continue;
    const auto* text = std::get_if<std::string>(&field.value);
    return text != nullptr ? *text : std::string();
  }
  return {};
}

std::string Note::Text() const {
  std::string text = message;
  for (const auto& field : fields) {
    text += text.size() == message.size() ? ": " : " ";
    text += field.key;
    text += '=';
    log::AppendFieldValue(text, field.value);
  }
  return text;
}

void NoteTaker::Write(const log::Entry& entry) {
  // A debug line without a message is a trace's timing, which says nothing about the record.
  if (entry.message.empty() && entry.level <= log::Level::Debug) return;
  // Only the call's own fields: the node's (source, type, lane) say nothing about the record.
  Note note{entry.level, std::string(entry.message),
            entry.call_fields != nullptr ? *entry.call_fields : log::Fields{}};
  std::lock_guard lock(mu_);
  notes_.push_back(std::move(note));
}

std::vector<Note> NoteTaker::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(notes_, {});
}

}  // namespace agent::ctl
