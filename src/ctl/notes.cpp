#include "ctl/notes.h"

#include <fmt/format.h>

#include <type_traits>
#include <variant>

namespace agent::ctl {
namespace {

std::string FieldText(const log::Field::Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          return v;
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

}  // namespace

std::string Note::Field(std::string_view key) const {
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return {};
}

std::string Note::Text() const {
  std::string text = message;
  for (const auto& [name, value] : fields) {
    text += text.size() == message.size() ? ": " : " ";
    text += fmt::format("{}={}", name, value);
  }
  return text;
}

void NoteTaker::Write(const log::Entry& entry) {
  // A debug line without a message is a trace's timing, which says nothing about the record.
  if (entry.message.empty() && entry.level <= log::Level::Debug) return;
  Note note{entry.level, std::string(entry.message), {}};
  // Only the call's own fields: the node's (source, type, lane) say nothing about the record.
  if (entry.call_fields != nullptr) {
    for (const auto& field : *entry.call_fields) {
      note.fields.emplace_back(field.key, FieldText(field.value));
    }
  }
  std::lock_guard lock(mu_);
  notes_.push_back(std::move(note));
}

std::vector<Note> NoteTaker::Take() {
  std::lock_guard lock(mu_);
  return std::exchange(notes_, {});
}

}  // namespace agent::ctl
