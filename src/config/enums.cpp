/*
 * Holds the member texts of the configuration's enumerations in constant tables and checks
 * configured texts against them. Each ConfigEnum refers to its table through a span and does not
 * copy it, which works because the tables have static storage. Check asks Contains and, for an
 * unlisted text, builds an error that owns copies of the text and of the enumeration's name.
 */
#include "config/enums.h"

#include <algorithm>

namespace agent::config {
namespace {

constexpr std::string_view kFeedIndicatorFields[] = {
    "id",         "cve",        "file",       "type",       "zone",        "feeds",
    "value",      "network",    "contexts",   "last_seen",  "attributes",  "categories",
    "created_at", "first_seen", "portal_url", "updated_at", "description", "related_objects"};
constexpr std::string_view kIoCTypes[] = {"md5",  "url",    "file",   "sha1",     "ipv4",
                                          "ipv6", "domain", "sha256", "socketv4", "socketv6"};
constexpr std::string_view kFeedItemActions[] = {"create", "delete", "update"};
constexpr std::string_view kDirectionSorts[] = {"ASC", "DESC"};
constexpr std::string_view kFileModes[] = {"append", "rolling", "truncate"};
constexpr std::string_view kNadListColors[] = {"red",   "blue",  "grey",   "black",
                                               "green", "white", "orange", "yellow"};
constexpr std::string_view kNadListTypes[] = {"dn", "ip", "md5", "uri"};

}  // namespace

const ConfigEnum kFeedIndicatorField{"FeedIndicatorField", kFeedIndicatorFields};
const ConfigEnum kIoCType{"IoCType", kIoCTypes};
const ConfigEnum kFeedItemAction{"FeedItemAction", kFeedItemActions};
const ConfigEnum kDirectionSort{"DirectionSort", kDirectionSorts};
const ConfigEnum kFileMode{"FileMode", kFileModes};
const ConfigEnum kNadListColor{"NadListColor", kNadListColors};
const ConfigEnum kNadListType{"NadListType", kNadListTypes};

std::string IllegalEnumValue::Error() const {
  return fmt::format("illegal: \"{}\" is not a valid {}", value, enumeration);
}

bool ConfigEnum::Contains(std::string_view text) const {
  // A linear search for the identical text, so the order within a table does not matter: "ASC" is
  // found in kDirectionSorts, "asc" is not.
  return std::find(members.begin(), members.end(), text) != members.end();
}

// For "pink", kNadListColor returns the error: illegal: "pink" is not a valid NadListColor.
Status ConfigEnum::Check(std::string_view text) const {
  if (Contains(text)) return {};
  return Err(Error::From(IllegalEnumValue{std::string(text), std::string(name)}));
}

}  // namespace agent::config
