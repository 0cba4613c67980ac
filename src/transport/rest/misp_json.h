#pragma once

#include <string_view>

#include "base/error.h"
#include "domain/errors.h"
#include "domain/misp.h"
#include "json/value.h"

// The JSON form of MISP's records. Encoding leaves out the keys MISP should choose itself (empty
// texts, false flags, empty lists), except those MISP needs in every body ("id", "uuid", "info",
// "threat_level_id" of an event; "event_id", "type", "value" of an attribute; "id", "name" of a
// tag). Decoding ignores keys a record does not name and leaves absent ones at their defaults.
namespace agent::rest {

json::Value EncodeMISPEvent(const domain::MISPEvent& event);
json::Value EncodeMISPAttribute(const domain::MISPAttribute& attribute);
json::Value EncodeMISPTag(const domain::MISPTag& tag);
json::Value EncodeMISPSighting(const domain::MISPSighting& sighting);

/// MISP writes numbers and flags inconsistently across versions ("id": "12" or 12, "to_ids":
/// true or "1"), so a text key also takes a number and a flag also takes "0"/"1" and 0/1; a
/// value of another kind (a list where text belongs) fails the record.
Result<domain::MISPEvent> DecodeMISPEvent(const json::Value& value);
Result<domain::MISPAttribute> DecodeMISPAttribute(const json::Value& value);
Result<domain::MISPTag> DecodeMISPTag(const json::Value& value);
Result<domain::MISPSighting> DecodeMISPSighting(const json::Value& value);

/// The MISPError of a failure body: "name", "message", "url", "saved" and "errors", where each
/// field of "errors" holds a list of texts (a single text is taken as a list of one). Nothing
/// when the body is not a JSON object.
std::optional<domain::MISPError> DecodeMISPError(const json::Value& value);

}  // namespace agent::rest
