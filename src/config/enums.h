#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// Enumerations of the configuration: keys that take one of a fixed set of texts. Matching is
// exact and case-sensitive; the records keep the member text.

namespace agent::config {

/// A configured text that is not a member of its enumeration:
/// "illegal: \"<value>\" is not a valid <enumeration>".
struct IllegalEnumValue {
  std::string value;
  std::string enumeration;

  std::string Error() const;
};

struct ConfigEnum {
  std::string_view name;
  std::span<const std::string_view> members;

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
