/*
 * Turns stored tags, attributes, sightings and events into the JSON that the handlers send.
 * EventJson is the outermost encoder: it follows the ids an event holds into the state and uses
 * the attribute, tag and sighting encoders for the nested records. Its detail argument decides
 * whether deleted attributes, sightings and an empty tag list appear. The encoders read the state
 * without changing it, and members with no counterpart in the stored records get fixed values.
 */
#include "sandbox/misp/encode.h"

#include <string>

#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox::misp {
namespace {

// MISP's single organisation in this emulator.
constexpr std::string_view kOrgId = "1";
constexpr std::string_view kOrgName = "ORGNAME";
constexpr std::string_view kOrgUuid = "5d9ca5b5-c3e4-4e0b-8b2f-4e2a5e6c7f80";

std::string Number(std::uint64_t n) { return std::to_string(n); }

json::Value Seen(const std::optional<std::int64_t>& micros) {
  // An unset time becomes JSON null rather than empty text.
  if (!micros) return nullptr;
  std::string text = rfc3339::Format(*micros, 0, rfc3339::Fraction::Micros);
  // A closing Z is rewritten as a numeric offset, the form MISP uses. For example,
  // 1714557600000000 microseconds ends up as "2024-05-01T10:00:00.000000+00:00".
  if (text.ends_with('Z')) text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

json::Value Organisation() {
  return json::Map{{"id", kOrgId}, {"name", kOrgName}, {"uuid", kOrgUuid}};
}

}  // namespace

json::Value TagJson(const Tag& tag) {
  // Mind the mixed types: the id is sent as text, the flags as booleans and "inherited" as a
  // number. Clients that check types depend on this.
  return json::Map{{"id", Number(tag.id)},
                   {"name", tag.name},
                   {"colour", tag.colour},
                   {"exportable", tag.exportable},
                   {"org_id", "0"},
                   {"user_id", "0"},
                   {"hide_tag", tag.hide_tag},
                   {"numerical_value", nullptr},
                   {"is_galaxy", false},
                   {"is_custom_galaxy", false},
                   {"local_only", false},
                   {"inherited", 1}};
}

json::Value AttributeJson(const Attribute& a) {
  // No relation is stored as empty text but sent as null. The explicit json::Value gives both
  // branches of the conditional a common type.
  json::Value relation = a.object_relation.empty() ? json::Value(nullptr) : a.object_relation;
  return json::Map{{"id", Number(a.id)},
                   {"event_id", Number(a.event_id)},
                   {"object_id", "0"},
                   {"object_relation", std::move(relation)},
                   {"category", a.category},
                   {"type", a.type},
                   {"value", a.value},
                   {"to_ids", a.to_ids},
                   {"uuid", a.uuid},
                   {"timestamp", std::to_string(a.timestamp)},
                   {"distribution", a.distribution},
                   {"sharing_group_id", "0"},
                   {"comment", a.comment},
                   {"deleted", a.deleted},
                   {"disable_correlation", a.disable_correlation},
                   {"first_seen", Seen(a.first_seen)},
                   {"last_seen", Seen(a.last_seen)}};
}

json::Value SightingJson(const Sighting& s, const State& state) {
  // find is used instead of at, so a sighting whose attribute or event is not in the state still
  // encodes: it keeps the ids and gets an empty uuid for the record that is absent.
  const auto attribute = state.attributes().find(s.attribute_id);
  const auto event = state.events().find(s.event_id);
  return json::Map{
      {"id", Number(s.id)},
      {"attribute_id", Number(s.attribute_id)},
      {"event_id", Number(s.event_id)},
      {"org_id", kOrgId},
      {"date_sighting", std::to_string(s.date)},
      {"uuid", s.uuid},
      {"source", s.source},
      {"type", s.type},
      {"attribute_uuid",
       attribute == state.attributes().end() ? std::string() : attribute->second.uuid},
      {"event_uuid", event == state.events().end() ? std::string() : event->second.uuid},
      {"Organisation", Organisation()}};
}

json::Value EventJson(const Event& event, const State& state, EventDetail detail) {
  const bool everything = detail == EventDetail::kControl;
  json::List attributes;
  std::size_t live = 0;
  for (const std::uint64_t id : event.attributes) {
    // at() throws when an id has no record, so event.attributes may name stored attributes only.
    const Attribute& attribute = state.attributes().at(id);
    // The count covers live attributes at both levels of detail. With three attributes, one of
    // them deleted, the API form lists 2 and the control form lists 3, yet both give "2" as
    // attribute_count.
    if (!attribute.deleted) ++live;
    if (attribute.deleted && !everything) continue;
    attributes.push_back(AttributeJson(attribute));
  }
  json::Map out{{"id", Number(event.id)},
                {"orgc_id", kOrgId},
                {"org_id", kOrgId},
                {"date", event.date},
                {"threat_level_id", event.threat_level_id},
                {"info", event.info},
                {"published", event.published},
                {"uuid", event.uuid},
                {"attribute_count", std::to_string(live)},
                {"analysis", event.analysis},
                {"timestamp", std::to_string(event.timestamp)},
                {"distribution", event.distribution},
                {"proposal_email_lock", false},
                {"locked", false},
                {"publish_timestamp", "0"},
                {"sharing_group_id", "0"},
                {"disable_correlation", false},
                {"extends_uuid", ""},
                {"Org", Organisation()},
                {"Orgc", Organisation()},
                {"Attribute", std::move(attributes)},
                {"ShadowAttribute", json::List{}},
                {"RelatedEvent", json::List{}},
                {"Galaxy", json::List{}},
                {"Object", json::List{}},
                {"EventReport", json::List{}}};
  // MISP lists an event's tags under "Tag" only when it has some.
  if (!event.tags.empty() || everything) {
    json::List tags;
    for (const std::uint64_t id : event.tags) {
      // Tag ids are positions counted from 1, so id 1 is element 0. Removing or reordering
      // elements of state.tags() would make events show the wrong tags.
      json::Value entry = TagJson(state.tags().at(id - 1));
      // This member belongs to the attachment, not to the tag, so it is added here and is absent
      // from a plain TagJson.
      entry.AsMap()->Set("local", 0);
      tags.push_back(std::move(entry));
    }
    out.Set("Tag", std::move(tags));
  }
  // Sightings appear in the control form alone, where the list is present even when it is empty.
  if (everything) {
    json::List sightings;
    for (const std::uint64_t id : event.sightings) {
      sightings.push_back(SightingJson(state.SightingById(id), state));
    }
    out.Set("Sighting", std::move(sightings));
  }
  return out;
}

}  // namespace agent::sandbox::misp
