#pragma once

#include <string_view>

#include "domain/misp.h"
#include "transport/rest/message.h"

// The request of each MISP operation, as MISPAPI sends it: built apart from the sending, so that
// what the client would send can be shown without sending it. Identifiers go into the paths as
// they are given; MISPAPI sends a request only once each of them proved to be a UUID or MISP's
// decimal number.
namespace agent::rest {

/// POST /events/add with the event.
Request MISPCreateEventRequest(const domain::MISPEvent& event);
/// PUT /events/edit/<event UUID> with the event.
Request MISPUpdateEventRequest(const domain::MISPEvent& event);
/// POST /events/addTag/<event number>/<tag id>.
Request MISPAttachTagRequest(std::string_view event_id, std::string_view tag_id);
/// POST /events/removeTag/<event number>/<tag id>.
Request MISPDetachTagRequest(std::string_view event_id, std::string_view tag_id);
/// POST /attributes/add/<the attribute's event> with the attribute.
Request MISPCreateAttributeRequest(const domain::MISPAttribute& attribute);
/// PUT /attributes/edit/<attribute UUID> with the attribute.
Request MISPUpdateAttributeRequest(const domain::MISPAttribute& attribute);
/// DELETE /attributes/delete/<attribute id>; MISP also takes POST, and refuses other methods.
Request MISPDeleteAttributeRequest(std::string_view attribute_id);
/// POST /attributes/restSearch with {"eventid": <event number>}.
Request MISPGetAttributesRequest(std::string_view event_id);
/// POST /tags/add with the tag.
Request MISPCreateTagRequest(const domain::MISPTag& tag);
/// POST /sightings/add/<attribute id> with {"type": "1"}, MISP's false-positive sighting.
Request MISPCreateSightingRequest(std::string_view id);
/// GET /sightings/index/<event number>.
Request MISPGetSightingsRequest(std::string_view id);

}  // namespace agent::rest
