#pragma once

// The platform's vocabulary as the sandbox speaks it: indicator types, change actions and the
// field names a client may project on.

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

namespace agent::sandbox {

enum class IocType : std::uint8_t {
  kIpv4,
  kIpv6,
  kSocketV4,
  kSocketV6,
  kDomain,
  kUrl,
  kFile,
  kMd5,
  kSha1,
  kSha256
};
inline constexpr std::size_t kIocTypeCount = 10;

enum class Action : std::uint8_t { kCreate, kUpdate, kDelete };
inline constexpr std::size_t kActionCount = 3;

/// The projectable fields of an indicator object, in the order objects are written.
enum class Field : std::uint8_t {
  kId,
  kType,
  kValue,
  kDescription,
  kPortalUrl,
  kCreatedAt,
  kUpdatedAt,
  kFirstSeen,
  kLastSeen,
  kZone,
  kCve,
  kCategories,
  kFeeds,
  kAttributes,
  kContexts,
  kRelatedObjects,
  kNetwork,
  kFile
};
inline constexpr std::size_t kFieldCount = 18;

using TypeSet = std::bitset<kIocTypeCount>;
using ActionSet = std::bitset<kActionCount>;
using FieldSet = std::bitset<kFieldCount>;

/// Upper-case names: "IPV4", "CREATE".
std::string_view Name(IocType type);
std::string_view Name(Action action);
/// Lower-case names: "portal_url".
std::string_view Name(Field field);

/// Letter case is ignored for types and actions; field names are lower case only.
std::optional<IocType> ParseIocType(std::string_view text);
std::optional<Action> ParseAction(std::string_view text);
std::optional<Field> ParseField(std::string_view text);

}  // namespace agent::sandbox
