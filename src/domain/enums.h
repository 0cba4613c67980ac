#pragma once

#include <algorithm>
#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"

namespace agent::json {
class Value;
}

namespace agent::domain {

/// A member of a domain enumeration: its canonical text, as stored and sent. Each enumeration is
/// a distinct type, named in errors by `TypeName()` ("domain.IoCType"). Obtain members through
/// the constructors below, which normalise and check the text.
template <class Tag>
class Enum {
 public:
  Enum() = default;
  /// Wraps an already canonical text without checking it.
  explicit Enum(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }
  static constexpr std::string_view TypeName() { return Tag::kTypeName; }

  friend bool operator==(const Enum&, const Enum&) = default;
  friend auto operator<=>(const Enum&, const Enum&) = default;
  friend bool operator==(const Enum& e, std::string_view text) { return e.text_ == text; }

 private:
  std::string text_;
};

struct FeedIndicatorFieldTag {
  static constexpr std::string_view kTypeName = "domain.FeedIndicatorField";
};
struct IoCTypeTag {
  static constexpr std::string_view kTypeName = "domain.IoCType";
};
struct FeedItemActionTag {
  static constexpr std::string_view kTypeName = "domain.FeedItemAction";
};
struct SortingDirectionTag {
  static constexpr std::string_view kTypeName = "domain.SortingDirection";
};
struct IoCZoneTag {
  static constexpr std::string_view kTypeName = "domain.IoCZone";
};
struct NADColorTag {
  static constexpr std::string_view kTypeName = "domain.NADColor";
};
struct NADTypeTag {
  static constexpr std::string_view kTypeName = "domain.NADType";
};
struct FileModeTag {
  static constexpr std::string_view kTypeName = "files.FileMode";
};

using FeedIndicatorField = Enum<FeedIndicatorFieldTag>;
/// "IPV4", "IPV6", "SOCKETV4", "SOCKETV6", "DOMAIN", "URL", "FILE", "MD5", "SHA1", "SHA256".
using IoCType = Enum<IoCTypeTag>;
/// "CREATE", "UPDATE", "DELETE".
using FeedItemAction = Enum<FeedItemActionTag>;
/// "ASC", "DESC".
using SortingDirection = Enum<SortingDirectionTag>;
/// "MALICIOUS", "SUSPICIOUS", "CLEAN", "UNKNOWN".
using IoCZone = Enum<IoCZoneTag>;
/// The code of a NAD list colour, "0" to "7".
using NADColor = Enum<NADColorTag>;
/// "ip", "dn", "uri", "md5".
using NADType = Enum<NADTypeTag>;
/// Mode of output files: "APPEND", "TRUNCATE", "ROLLING".
using FileMode = Enum<FileModeTag>;

// Constructors: the member for a text, or nothing when the text names none. Upper-casing ones
// accept any letter case; exact ones only the canonical text.

/// Exact: one of the 18 lower-case field names.
std::optional<FeedIndicatorField> NewFeedIndicatorField(std::string_view text);
/// Upper-cased.
std::optional<IoCType> NewIoCType(std::string_view text);
/// Upper-cased.
std::optional<FeedItemAction> NewFeedItemAction(std::string_view text);
/// Upper-cased.
std::optional<SortingDirection> NewSortingDirection(std::string_view text);
/// Upper-cased.
std::optional<IoCZone> NewIoCZone(std::string_view text);
/// Exact: a colour name ("orange") gives its code ("7").
std::optional<NADColor> NewNADColor(std::string_view text);
/// Exact.
std::optional<NADType> NewNADType(std::string_view text);
/// Upper-cased.
std::optional<FileMode> NewFileMode(std::string_view text);

/// The threat-level code of a zone: "MALICIOUS" "1", "SUSPICIOUS" "2", "CLEAN" "3",
/// "UNKNOWN" "4".
std::optional<std::string_view> ZoneCode(const IoCZone& zone);
/// The MISP attribute type of an indicator type; "FILE" has none.
std::optional<std::string_view> MISPAttributeType(const IoCType& type);

/// Nothing for no texts; "invalid <type> value: '<text>'" for one distinct text; otherwise
/// "invalid <type> values: ['<a>', '<b>']" with each distinct text once, in first-seen order.
std::optional<Error> ErrInvalidEnumValue(std::string_view typeName,
                                         std::span<const std::string> texts);

template <class E>
std::optional<Error> ErrInvalidEnumValue(std::span<const std::string> texts) {
  return ErrInvalidEnumValue(E::TypeName(), texts);
}

template <class E>
using EnumConstructor = std::optional<E> (*)(std::string_view);

/// Applies `construct` to `text`, or fails with ErrInvalidEnumValue.
template <class E>
Result<E> NewEnum(EnumConstructor<E> construct, std::string_view text) {
  if (auto member = construct(text)) return *std::move(member);
  const std::string one(text);
  return Err(*ErrInvalidEnumValue<E>(std::span<const std::string>(&one, 1)));
}

/// Applies `construct` to every text. Fails with ErrInvalidEnumValue over all texts it does not
/// find; otherwise returns the members with repeats removed, each at its first position.
template <class E>
Result<std::vector<E>> NewEnums(EnumConstructor<E> construct, std::span<const std::string> texts) {
  std::vector<E> members;
  std::vector<std::string> invalid;
  for (const auto& text : texts) {
    auto member = construct(text);
    if (!member) {
      invalid.push_back(text);
    } else if (std::find(members.begin(), members.end(), *member) == members.end()) {
      members.push_back(*std::move(member));
    }
  }
  if (auto err = ErrInvalidEnumValue<E>(invalid)) return Err(*std::move(err));
  return members;
}

/// The text elements of a list value, in order, skipping elements of other kinds; nothing when
/// the value is not a list.
std::optional<std::vector<std::string>> ToStrings(const json::Value& value);

}  // namespace agent::domain
