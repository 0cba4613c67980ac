#pragma once

#include "json/value.h"
#include "sandbox/misp/store.h"

namespace agent::sandbox::misp {

/// MISP's JSON forms of its records: identifiers, counts and times as text, flags as booleans,
/// first and last seen as ISO 8601 in UTC with microseconds ("2024-05-01T10:00:00.000000+00:00").

json::Value TagJson(const Tag& tag);
json::Value AttributeJson(const Attribute& attribute);
json::Value SightingJson(const Sighting& sighting, const State& state);

/// Which of an event's members an answer carries.
enum class EventDetail {
  kApi,      // what MISP's event answers carry: live attributes, tags when there are any
  kControl,  // the whole record for tests: deleted attributes and sightings too
};

/// The event itself (the value under "Event").
json::Value EventJson(const Event& event, const State& state, EventDetail detail);

}  // namespace agent::sandbox::misp
