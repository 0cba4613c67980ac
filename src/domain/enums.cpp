/*
 * Turns texts into the domain's enum-like values, and some of those values into the codes used for
 * them elsewhere. The accepted texts stand in constant tables that Find and Lookup search from
 * start to end, and a text without an entry gives nullopt instead of an error. Types with
 * upper-case members accept any letter case, because their texts go through Upper first; field
 * names, NAD types and NAD colours have to match exactly. ErrInvalidEnumValue words the error for
 * texts that were refused.
 */
#include "domain/enums.h"

#include <fmt/ranges.h>

#include <algorithm>

#include "json/value.h"

namespace agent::domain {
namespace {

// Changes only the letters a to z, whatever the locale; all other bytes, those of non-ASCII
// characters included, stay as they are.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The member whose text equals `text`, if any.
template <class E, std::size_t N>
std::optional<E> Find(const std::string_view (&members)[N], std::string_view text) {
  // The value is built from the table's own text, so "ipv4", once folded, is kept as "IPV4".
  for (auto m : members) {
    if (m == text) return E(std::string(m));
  }
  return std::nullopt;
}

// The value paired with `key` in a table, if any.
template <std::size_t N>
std::optional<std::string_view> Lookup(
    const std::pair<std::string_view, std::string_view> (&table)[N], std::string_view key) {
  // The returned view points into the table's text. The tables below are constants made of
  // literals, so it stays valid after the call.
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

constexpr std::string_view kFeedIndicatorFields[] = {
    "id",         "cve",        "file",       "type",       "zone",        "feeds",
    "value",      "network",    "contexts",   "last_seen",  "attributes",  "categories",
    "created_at", "first_seen", "portal_url", "updated_at", "description", "related_objects"};
constexpr std::string_view kIoCTypes[] = {"IPV4", "IPV6", "SOCKETV4", "SOCKETV6", "DOMAIN",
                                          "URL",  "FILE", "MD5",      "SHA1",     "SHA256"};
constexpr std::string_view kFeedItemActions[] = {"CREATE", "UPDATE", "DELETE"};
constexpr std::string_view kSortingDirections[] = {"ASC", "DESC"};
constexpr std::string_view kIoCZones[] = {"MALICIOUS", "SUSPICIOUS", "CLEAN", "UNKNOWN"};
constexpr std::string_view kNADTypes[] = {"ip", "dn", "uri", "md5"};
constexpr std::string_view kFileModes[] = {"APPEND", "TRUNCATE", "ROLLING"};

// The keys are compared without folding: "red" gives "1", "Red" gives nothing.
constexpr std::pair<std::string_view, std::string_view> kNADColorCodes[] = {
    {"white", "0"},  {"red", "1"},  {"black", "2"}, {"grey", "3"},
    {"yellow", "4"}, {"blue", "5"}, {"green", "6"}, {"orange", "7"}};
// The keys have to be spelled as in kIoCZones, since ZoneCode looks them up by the zone's text; a
// zone added there needs a code here too.
constexpr std::pair<std::string_view, std::string_view> kZoneCodes[] = {
    {"MALICIOUS", "1"}, {"SUSPICIOUS", "2"}, {"CLEAN", "3"}, {"UNKNOWN", "4"}};
// Both IP versions share one type, as do both socket types. FILE has no entry, so
// MISPAttributeType gives nullopt for it and callers have to handle that.
constexpr std::pair<std::string_view, std::string_view> kMISPAttributeTypes[] = {
    {"IPV4", "ip-src"},
    {"IPV6", "ip-src"},
    {"DOMAIN", "domain"},
    {"URL", "url"},
    {"SOCKETV4", "ip-src|port"},
    {"SOCKETV6", "ip-src|port"},
    {"SHA256", "sha256"},
    {"SHA1", "sha1"},
    {"MD5", "md5"}};

}  // namespace

std::optional<FeedIndicatorField> NewFeedIndicatorField(std::string_view text) {
  return Find<FeedIndicatorField>(kFeedIndicatorFields, text);
}
std::optional<IoCType> NewIoCType(std::string_view text) {
  return Find<IoCType>(kIoCTypes, Upper(text));
}
std::optional<FeedItemAction> NewFeedItemAction(std::string_view text) {
  return Find<FeedItemAction>(kFeedItemActions, Upper(text));
}
std::optional<SortingDirection> NewSortingDirection(std::string_view text) {
  return Find<SortingDirection>(kSortingDirections, Upper(text));
}
std::optional<IoCZone> NewIoCZone(std::string_view text) {
  return Find<IoCZone>(kIoCZones, Upper(text));
}
std::optional<NADColor> NewNADColor(std::string_view text) {
  // The value holds the code and not the name: "green" becomes a NADColor made from "6".
  if (auto code = Lookup(kNADColorCodes, text)) return NADColor(std::string(*code));
  return std::nullopt;
}
std::optional<NADType> NewNADType(std::string_view text) { return Find<NADType>(kNADTypes, text); }
std::optional<FileMode> NewFileMode(std::string_view text) {
  return Find<FileMode>(kFileModes, Upper(text));
}

std::optional<std::string_view> ZoneCode(const IoCZone& zone) {
  return Lookup(kZoneCodes, zone.String());
}

std::optional<std::string_view> MISPAttributeType(const IoCType& type) {
  return Lookup(kMISPAttributeTypes, type.String());
}

// Names each text once, in order of first appearance, and gives nullopt when there are none. For
// the type name "zone", the texts x, y, x give "invalid zone values: ['x', 'y']", while x, x give
// "invalid zone value: 'x'".
std::optional<Error> ErrInvalidEnumValue(std::string_view typeName,
                                         std::span<const std::string> texts) {
  // Views into the caller's `texts`, good for the length of this call; the error message is
  // formatted from them before it returns.
  std::vector<std::string_view> distinct;
  for (const auto& text : texts) {
    if (std::find(distinct.begin(), distinct.end(), text) == distinct.end()) {
      distinct.push_back(text);
    }
  }
  if (distinct.empty()) return std::nullopt;
  if (distinct.size() == 1) return Errorf("invalid {} value: '{}'", typeName, distinct.front());
  return Errorf("invalid {} values: ['{}']", typeName, fmt::join(distinct, "', '"));
}

// Nullopt means that the value is not a list. Items that are not strings are skipped without
// notice, so ["a", 1, "b"] gives a and b, and a list with no strings gives an empty vector.
std::optional<std::vector<std::string>> ToStrings(const json::Value& value) {
  const json::List* list = value.AsList();
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : *list) {
    if (const std::string* text = item.AsString()) texts.push_back(*text);
  }
  return texts;
}

}  // namespace agent::domain
