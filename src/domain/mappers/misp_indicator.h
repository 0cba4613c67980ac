#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "domain/enums.h"
#include "json/value.h"
#include "tools/rfc3339/rfc3339.h"

// A delivery record turned into what the MISP service needs of it, with every key it relies on
// checked first, so that a bad record is refused with its own reason before anything reaches
// MISP.
namespace agent::domain {

/// An object related to an indicator; it becomes one attribute of the indicator's event.
struct MISPRelation {
  std::string ObjectID;
  IoCType Type;
  std::string Value;

  friend bool operator==(const MISPRelation&, const MISPRelation&) = default;
};

struct MISPIndicator {
  /// A UUID in its canonical lower-case form: the MISP event's and the main attribute's UUID,
  /// and part of request paths.
  std::string ID;
  IoCType Type;
  std::string Value;
  FeedItemAction Action;
  /// With the offset they were written with, to be written back the same way.
  rfc3339::Instant FirstSeen;
  rfc3339::Instant LastSeen;
  IoCZone Zone;
  std::vector<std::string> FeedNames;
  std::vector<std::string> ThreatActors;
  std::vector<std::string> Malware;
  std::vector<MISPRelation> Relations;
  /// The event's title.
  std::string Info;
  /// The main attribute's comment; may be empty.
  std::string Comment;

  friend bool operator==(const MISPIndicator&, const MISPIndicator&) = default;
};

/// Reads "id", "type", "value", "action", "first_seen", "last_seen", "zone", "feed_names",
/// "threat_actors", "malwares", "related_objects", "info" and "comment", in that order, and
/// stops at the first that fails. "id" must be a UUID (it goes into MISP's request paths);
/// "feed_names", "threat_actors" and "malwares" keep the texts of a list and are empty for
/// anything else; "related_objects" that is not a list gives no relations; "comment" that is not
/// text is empty.
Result<MISPIndicator> ParseMISPIndicator(const json::Value& record);
/// Each element in order; the first failure fails the list.
Result<std::vector<MISPRelation>> ParseMISPRelations(const json::List& records);
/// "id", "type" and "value", in that order.
Result<MISPRelation> ParseMISPRelation(const json::Value& record);

/// "misp invalid id"
const Error& ErrMISPInvalidID();
/// "misp invalid ioc type"
const Error& ErrMISPInvalidIoCType();
/// "misp invalid value"
const Error& ErrMISPInvalidValue();
/// "misp invalid action"
const Error& ErrMISPInvalidAction();
/// "misp invalid first seen"
const Error& ErrMISPInvalidFirstSeen();
/// "misp invalid last seen"
const Error& ErrMISPInvalidLastSeen();
/// "misp invalid zone"
const Error& ErrMISPInvalidZone();
/// "misp invalid info"
const Error& ErrMISPInvalidInfo();

}  // namespace agent::domain
