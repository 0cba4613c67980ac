#pragma once

#include <cstdint>
#include <string>
#include <vector>

// MISP's records as the agent sends and receives them. MISP writes identifiers, timestamps,
// distribution, analysis and threat level as JSON strings, so they are held as text. Field
// names follow MISP's JSON keys; transport/rest/misp_json.h encodes and decodes them.

namespace agent::domain {

struct MISPTag {
  std::string ID;
  std::string Name;
  std::string Colour;
  bool Exportable = false;
  std::string OrgID;
  std::string UserID;
  bool HideTag = false;
  std::string NumericalValue;
  bool IsGalaxy = false;
  bool IsCustomGalaxy = false;
  std::int64_t Inherited = 0;

  friend bool operator==(const MISPTag&, const MISPTag&) = default;
};

struct MISPSighting {
  std::string ID;
  std::string AttributeID;
  std::string EventID;
  std::string OrgID;
  std::string DateSighting;
  std::string UUID;
  std::string Source;
  std::string Type;
  std::string AttributeUUID;

  friend bool operator==(const MISPSighting&, const MISPSighting&) = default;
};

struct MISPAttribute {
  std::string EventID;
  std::string ObjectID;
  std::string ObjectRelation;
  std::string Category;
  std::string Type;
  std::string Value;
  std::string UUID;
  bool ToIDs = false;
  std::string Timestamp;
  std::string Distribution;
  std::string SharingGroupID;
  std::string Comment;
  bool Deleted = false;
  bool DisableCorrelation = false;
  std::string FirstSeen;
  std::string LastSeen;
  std::vector<MISPTag> Tag;
  std::vector<MISPSighting> Sighting;

  friend bool operator==(const MISPAttribute&, const MISPAttribute&) = default;
};

struct MISPEvent {
  /// MISP's own number for the event. Some of MISP's endpoints read the event by this number
  /// only (tagging, attribute search, sighting list), never by its UUID.
  std::string ID;
  std::string UUID;
  std::string Info;
  std::string OrgID;
  std::string Distribution;
  std::string OrgcID;
  std::string Date;
  bool Published = false;
  std::string Analysis;
  std::string AttributeCount;
  std::string Timestamp;
  std::string SharingGroupID;
  bool ProposalEmailLock = false;
  bool Locked = false;
  std::string ThreatLevelID;
  std::string PublishTimestamp;
  std::string SightingTimestamp;
  bool DisableCorrelation = false;
  std::string ExtendsUUID;
  std::string EventCreatorEmail;
  std::vector<MISPTag> Tag;
  std::vector<MISPAttribute> Attribute;

  friend bool operator==(const MISPEvent&, const MISPEvent&) = default;
};

}  // namespace agent::domain
