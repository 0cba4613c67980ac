/*
 * Converts between the vocabulary enums and their text through three constant tables indexed by
 * enumerator value. Name reads a table directly, while the Parse functions scan the same table and
 * turn the matching position back into an enumerator. Text that matches no entry gives nullopt.
 */
#include "sandbox/vocabulary.h"

#include <array>
#include <cctype>

namespace agent::sandbox {
namespace {

// Entry order must follow IocType: kSocketV4 has the value 2, so it names and parses as
// "SOCKETV4". Reordering only one side would still compile and silently mislabel types.
constexpr std::array<std::string_view, kIocTypeCount> kTypeNames = {
    "IPV4", "IPV6", "SOCKETV4", "SOCKETV6", "DOMAIN", "URL", "FILE", "MD5", "SHA1", "SHA256"};
constexpr std::array<std::string_view, kActionCount> kActionNames = {"CREATE", "UPDATE", "DELETE"};
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "id",         "type",       "value",      "description",
    "portal_url", "created_at", "updated_at", "first_seen",
    "last_seen",  "zone",       "cve",        "categories",
    "feeds",      "attributes", "contexts",   "related_objects",
    "network",    "file"};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative values other than EOF, which a plain char above 0x7F can
    // become, hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

template <class Enum, std::size_t N>
std::optional<Enum> Find(const std::array<std::string_view, N>& names, std::string_view text,
                         bool ignore_case) {
  for (std::size_t i = 0; i < N; ++i) {
    if (ignore_case ? EqualsIgnoringCase(names[i], text) : names[i] == text) {
      return static_cast<Enum>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

// The index is unchecked, so the value must be a declared enumerator.
std::string_view Name(IocType type) { return kTypeNames[static_cast<std::size_t>(type)]; }
std::string_view Name(Action action) { return kActionNames[static_cast<std::size_t>(action)]; }
std::string_view Name(Field field) { return kFieldNames[static_cast<std::size_t>(field)]; }

std::optional<IocType> ParseIocType(std::string_view text) {
  return Find<IocType>(kTypeNames, text, true);
}
std::optional<Action> ParseAction(std::string_view text) {
  return Find<Action>(kActionNames, text, true);
}
std::optional<Field> ParseField(std::string_view text) {
  return Find<Field>(kFieldNames, text, false);
}

}  // namespace agent::sandbox
