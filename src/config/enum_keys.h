#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Keys of the configuration that take one member of a domain enumeration (domain/enums.h),
// spelled as the schema spells it. The members are the domain's, listed there once; the
// configuration adds only its spelling, and matches it exactly and case-sensitively.

namespace agent::config {

/// A configured text that is not a member of its enumeration:
/// "illegal: \"<value>\" is not a valid <enumeration>".
struct IllegalEnumValue {
  std::string value;
  std::string enumeration;

  std::string Error() const;
};

/// How the schema spells the members of an enumeration.
enum class Spelling {
  /// As the domain reads its members.
  kAsRead,
  /// The domain's member texts in lower case ("ipv4" for IPV4).
  kLowerCase,
  /// The domain's member texts in upper case ("ASC").
  kUpperCase,
};

struct ConfigEnum {
  /// The schema's name of the enumeration, e.g. "IoCType".
  std::string_view name;
  /// Whether the domain reads a member from a text (its constructor finds one).
  bool (*read)(std::string_view text);
  Spelling spelling;

  bool Contains(std::string_view text) const;
  /// Nothing for a member; otherwise an IllegalEnumValue.
  Status Check(std::string_view text) const;
};

extern const ConfigEnum kFeedIndicatorField;
extern const ConfigEnum kIoCType;
extern const ConfigEnum kFeedItemAction;
extern const ConfigEnum kDirectionSort;
extern const ConfigEnum kFileMode;
extern const ConfigEnum kNadListColor;
extern const ConfigEnum kNadListType;

}  // namespace agent::config
