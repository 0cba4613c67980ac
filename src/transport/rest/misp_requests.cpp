/*
 * Builds the HTTP request for each MISP operation without sending it. Functions that create or
 * change a record put its identifier, where one is needed, into the path and its JSON form from
 * the misp_json encoders into the body; the rest need only a path or a one-key body. Nothing is
 * kept between calls, so they can be called in any order.
 */
#include "transport/rest/misp_requests.h"

#include <fmt/format.h>

#include <string>

#include "transport/rest/misp_json.h"

namespace agent::rest {

Request MISPCreateEventRequest(const domain::MISPEvent& event) {
  Request request{.method = "POST", .path = "/events/add"};
  request.SetJSONBody(EncodeMISPEvent(event));
  return request;
}

Request MISPUpdateEventRequest(const domain::MISPEvent& event) {
  // The path names the event by its UUID, not by the number the tag requests use.
  Request request{.method = "PUT", .path = fmt::format("/events/edit/{}", event.UUID)};
  request.SetJSONBody(EncodeMISPEvent(event));
  return request;
}

// Both identifiers travel in the path and there is no body: event 12 and tag 7 give
// "/events/addTag/12/7".
Request MISPAttachTagRequest(std::string_view event_id, std::string_view tag_id) {
  return {.method = "POST", .path = fmt::format("/events/addTag/{}/{}", event_id, tag_id)};
}

Request MISPDetachTagRequest(std::string_view event_id, std::string_view tag_id) {
  return {.method = "POST", .path = fmt::format("/events/removeTag/{}/{}", event_id, tag_id)};
}

Request MISPCreateAttributeRequest(const domain::MISPAttribute& attribute) {
  // The new attribute's event comes from its EventID, which must be filled in beforehand; the body
  // repeats it as "event_id".
  Request request{.method = "POST", .path = fmt::format("/attributes/add/{}", attribute.EventID)};
  request.SetJSONBody(EncodeMISPAttribute(attribute));
  return request;
}

Request MISPUpdateAttributeRequest(const domain::MISPAttribute& attribute) {
  Request request{.method = "PUT", .path = fmt::format("/attributes/edit/{}", attribute.UUID)};
  request.SetJSONBody(EncodeMISPAttribute(attribute));
  return request;
}

Request MISPDeleteAttributeRequest(std::string_view attribute_id) {
  return {.method = "DELETE", .path = fmt::format("/attributes/delete/{}", attribute_id)};
}

Request MISPGetAttributesRequest(std::string_view event_id) {
  Request request{.method = "POST", .path = "/attributes/restSearch"};
  // The number is sent as JSON text, so event 12 becomes {"eventid": "12"}. The view is copied
  // into a string for the value.
  request.SetJSONBody(json::Value(json::Map{{"eventid", std::string(event_id)}}));
  return request;
}

Request MISPCreateTagRequest(const domain::MISPTag& tag) {
  Request request{.method = "POST", .path = "/tags/add"};
  request.SetJSONBody(EncodeMISPTag(tag));
  return request;
}

Request MISPCreateSightingRequest(std::string_view id) {
  Request request{.method = "POST", .path = fmt::format("/sightings/add/{}", id)};
  // The type is text: "1" is MISP's false-positive sighting.
  request.SetJSONBody(json::Value(json::Map{{"type", "1"}}));
  return request;
}

// `id` is an event's number here, while MISPCreateSightingRequest takes an attribute's id.
Request MISPGetSightingsRequest(std::string_view id) {
  return {.method = "GET", .path = fmt::format("/sightings/index/{}", id)};
}

}  // namespace agent::rest
