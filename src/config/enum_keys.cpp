/*
 * Checks configured texts against the domain's enumerations without listing their members again.
 * Each ConfigEnum pairs a domain constructor, which Reads turns into a plain yes-or-no function,
 * with the letter case the schema demands. Check relies on Contains, which accepts a text only if
 * both the case and the constructor do, and turns a refusal into an IllegalEnumValue.
 */
#include "config/enum_keys.h"

#include <algorithm>

#include "domain/enums.h"

namespace agent::config {
namespace {

/// Whether `construct` finds a member for a text.
template <auto construct>
bool Reads(std::string_view text) {
  return construct(text).has_value();
}

// Looks only for ASCII letters of the wrong case, so digits, underscores and even an empty text
// pass: "sha256" fits kLowerCase, while "Sha256" fails at its first letter.
bool SpelledAs(std::string_view text, Spelling spelling) {
  switch (spelling) {
    case Spelling::kLowerCase:
      return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    case Spelling::kUpperCase:
      return std::none_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    case Spelling::kAsRead:
      break;
  }
  return true;
}

}  // namespace

const ConfigEnum kFeedIndicatorField{"FeedIndicatorField", &Reads<domain::NewFeedIndicatorField>,
                                     Spelling::kAsRead};
const ConfigEnum kIoCType{"IoCType", &Reads<domain::NewIoCType>, Spelling::kLowerCase};
const ConfigEnum kFeedItemAction{"FeedItemAction", &Reads<domain::NewFeedItemAction>,
                                 Spelling::kLowerCase};
const ConfigEnum kDirectionSort{"DirectionSort", &Reads<domain::NewSortingDirection>,
                                Spelling::kUpperCase};
const ConfigEnum kFileMode{"FileMode", &Reads<domain::NewFileMode>, Spelling::kLowerCase};
const ConfigEnum kNadListColor{"NadListColor", &Reads<domain::NewNADColor>, Spelling::kAsRead};
const ConfigEnum kNadListType{"NadListType", &Reads<domain::NewNADType>, Spelling::kAsRead};

std::string IllegalEnumValue::Error() const {
  return fmt::format("illegal: \"{}\" is not a valid {}", value, enumeration);
}

bool ConfigEnum::Contains(std::string_view text) const {
  // The case test knows no members and the constructor is not told the wanted case, so neither can
  // stand in for the other.
  return SpelledAs(text, spelling) && read(text);
}

Status ConfigEnum::Check(std::string_view text) const {
  if (Contains(text)) return {};
  return Err(Error::From(IllegalEnumValue{std::string(text), std::string(name)}));
}

}  // namespace agent::config
