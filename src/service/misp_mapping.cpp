/*
 * Builds the event, attributes, tag names and deletion comment that the MISP service sends for one
 * indicator. The indicator's id is the UUID of both the event and its main attribute, so a later
 * delivery can address the same objects without the agent storing anything. Relation attributes
 * have no such fixed identity.
 */
#include "service/misp_mapping.h"

#include <algorithm>

#include "domain/enums.h"
#include "domain/uuid.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::service {
namespace {

std::string Seen(const rfc3339::Instant& instant) {
  return rfc3339::Format(instant.micros, instant.offset_seconds, rfc3339::Fraction::Seconds);
}

}  // namespace

domain::MISPEvent BuildMISPEvent(const domain::MISPIndicator& indicator) {
  domain::MISPEvent event;
  event.UUID = indicator.ID;
  event.Info = indicator.Info;
  // A zone without a code leaves the threat level empty instead of failing the build.
  event.ThreatLevelID = std::string(domain::ZoneCode(indicator.Zone).value_or(""));
  return event;
}

domain::MISPAttribute BuildMainAttribute(const domain::MISPIndicator& indicator) {
  domain::MISPAttribute attribute;
  attribute.UUID = indicator.ID;
  attribute.EventID = indicator.ID;
  attribute.Type = std::string(domain::MISPAttributeType(indicator.Type).value_or(""));
  attribute.Value = indicator.Value;
  attribute.FirstSeen = Seen(indicator.FirstSeen);
  attribute.LastSeen = Seen(indicator.LastSeen);
  attribute.ObjectRelation = indicator.ID;
  attribute.Comment = indicator.Comment;
  return attribute;
}

domain::MISPAttribute BuildRelationAttribute(const domain::MISPIndicator& indicator,
                                             const domain::MISPRelation& relation) {
  domain::MISPAttribute attribute;
  // The same relation built twice gets two different UUIDs, which is why UpdateAttributes matches
  // existing relation attributes by value.
  attribute.UUID = domain::UUID::NewRandom().String();
  attribute.EventID = indicator.ID;
  attribute.Type = std::string(domain::MISPAttributeType(relation.Type).value_or(""));
  attribute.Value = relation.Value;
  attribute.ObjectRelation = relation.ObjectID;
  return attribute;
}

std::vector<std::string> WantedTags(const domain::MISPIndicator& indicator,
                                    const MispTagsPrefixes& prefixes,
                                    const std::vector<std::string>& custom_tags) {
  std::vector<std::string> tags;
  // The first occurrence keeps its place: custom tag "feed=a" with Feed prefix "feed" and feeds a,
  // b gives "feed=a", "feed=b".
  const auto add = [&tags](std::string tag) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  };
  for (const std::string& tag : custom_tags) add(tag);
  for (const std::string& feed : indicator.FeedNames) add(prefixes.Feed + "=" + feed);
  for (const std::string& malware : indicator.Malware) add(prefixes.Malware + "=" + malware);
  for (const std::string& actor : indicator.ThreatActors) add(prefixes.ThreatActor + "=" + actor);
  return tags;
}

std::string DeletedComment(const domain::MISPIndicator& indicator) {
  const std::string_view mark =
      indicator.Zone == std::string_view("CLEAN") ? "WHITELISTED" : "FALSE POSITIVE";
  std::string comment = indicator.Comment;
  // "seen" becomes "seen; FALSE POSITIVE". Passing the result in again would add a second mark, so
  // Delete starts from the indicator's own comment.
  if (!comment.empty()) comment += "; ";
  comment += mark;
  return comment;
}

}  // namespace agent::service
