#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/mappers/misp_indicator.h"
#include "domain/misp.h"

// What the agent writes to MISP for an indicator: one event whose UUID is the indicator's id,
// one main attribute with the same UUID, one attribute per related object, and tags. Fields
// left at their defaults stay out of the bodies, so MISP chooses distribution, analysis,
// category and the like itself.
namespace agent::service {

/// The prefixes of the tags made from an indicator's feeds, malware and threat actors.
struct MispTagsPrefixes {
  std::string Feed;
  std::string Malware;
  std::string ThreatActor;
};

/// UUID, info and the threat level of the zone; "id" is sent empty.
domain::MISPEvent BuildMISPEvent(const domain::MISPIndicator& indicator);
/// The indicator's value as an attribute of its event, its UUID the indicator's id, first and
/// last seen to the second with the offset they were given in. Its type is empty for a type
/// without a MISP attribute type (FILE), which MISP refuses: callers skip such indicators.
domain::MISPAttribute BuildMainAttribute(const domain::MISPIndicator& indicator);
/// A related object as an attribute of the indicator's event, with a new random UUID.
domain::MISPAttribute BuildRelationAttribute(const domain::MISPIndicator& indicator,
                                             const domain::MISPRelation& relation);

/// The tag names an indicator's event should carry, in order, each once: the custom tags as
/// they are, then "<Feed prefix>=<feed>" for each feed, "<Malware prefix>=<name>" for each
/// malware family and "<ThreatActor prefix>=<name>" for each threat actor. An empty prefix
/// still gives the "=".
std::vector<std::string> WantedTags(const domain::MISPIndicator& indicator,
                                    const MispTagsPrefixes& prefixes,
                                    const std::vector<std::string>& custom_tags);

/// The main attribute's comment on DELETE: the comment, "; " when it is not empty, and
/// "WHITELISTED" for a CLEAN indicator or "FALSE POSITIVE" for any other.
std::string DeletedComment(const domain::MISPIndicator& indicator);

}  // namespace agent::service
