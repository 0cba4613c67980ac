/*
 * Keeps events, attributes, tags and sightings in memory and finds them by number, UUID or name.
 * State assigns the numbers and keeps its side indexes and each event's lists of ids in step with
 * the records; the Find functions choose an index by the form of the text they get. They take a
 * State without locking, so callers run them inside Store::Write, and the pointers they return
 * should not outlive that call.
 */
#include "sandbox/misp/store.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace agent::sandbox::misp {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Event& State::AddEvent(Event event) {
  event.id = next_event_id_++;
  event_ids_by_uuid_[Lower(event.uuid)] = event.id;
  // Copied out so that the map key does not refer into the event being moved from.
  const std::uint64_t id = event.id;
  return events_.emplace(id, std::move(event)).first->second;
}

Attribute& State::AddAttribute(Attribute attribute) {
  attribute.id = next_attribute_id_++;
  attribute_ids_by_uuid_[Lower(attribute.uuid)] = attribute.id;
  // The event must already be stored: at() throws for an unknown id.
  events_.at(attribute.event_id).attributes.push_back(attribute.id);
  const std::uint64_t id = attribute.id;
  return attributes_.emplace(id, std::move(attribute)).first->second;
}

Tag& State::AddTag(Tag tag) {
  // Tags are not removed one by one, so ids stay dense and tag n sits at index n - 1, which
  // TagById relies on.
  tag.id = tags_.size() + 1;
  tag_ids_by_name_[tag.name] = tag.id;
  // The reference lasts only until the next AddTag, which may reallocate the vector; map-held
  // events and attributes do not move.
  return tags_.emplace_back(std::move(tag));
}

Sighting& State::AddSighting(Sighting sighting) {
  sighting.id = sightings_.size() + 1;
  events_.at(sighting.event_id).sightings.push_back(sighting.id);
  return sightings_.emplace_back(std::move(sighting));
}

Event* State::EventById(std::uint64_t id) {
  const auto found = events_.find(id);
  return found == events_.end() ? nullptr : &found->second;
}

Event* State::EventByUuid(std::string_view uuid) {
  const auto found = event_ids_by_uuid_.find(Lower(uuid));
  return found == event_ids_by_uuid_.end() ? nullptr : EventById(found->second);
}

Attribute* State::AttributeById(std::uint64_t id) {
  const auto found = attributes_.find(id);
  return found == attributes_.end() ? nullptr : &found->second;
}

Attribute* State::AttributeByUuid(std::string_view uuid) {
  const auto found = attribute_ids_by_uuid_.find(Lower(uuid));
  return found == attribute_ids_by_uuid_.end() ? nullptr : AttributeById(found->second);
}

Tag* State::TagById(std::uint64_t id) {
  // Refusing 0 first keeps id - 1 from wrapping around.
  return id >= 1 && id <= tags_.size() ? &tags_[id - 1] : nullptr;
}

Tag* State::TagByName(std::string_view name) {
  const auto found = tag_ids_by_name_.find(std::string(name));
  return found == tag_ids_by_name_.end() ? nullptr : TagById(found->second);
}

void State::EraseAttribute(std::uint64_t id) {
  const auto found = attributes_.find(id);
  if (found == attributes_.end()) return;
  // The UUID index and the event's list are cleared while the record still exists, since both
  // steps read its fields; the record goes last.
  attribute_ids_by_uuid_.erase(Lower(found->second.uuid));
  std::erase(events_.at(found->second.event_id).attributes, id);
  attributes_.erase(found);
}

void Store::Reset() {
  std::lock_guard lock(mutex_);
  // Settings are kept; only the records and id counters start afresh.
  state_ = State();
}

Settings Store::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void Store::set_settings(Settings settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
}

Event* FindEvent(State& state, std::string_view id) {
  if (IsUuid(id)) return state.EventByUuid(id);
  const std::optional<std::uint64_t> number = ParseId(id);
  return number ? state.EventById(*number) : nullptr;
}

Event* FindEventByNumber(State& state, std::string_view id, const Settings& settings) {
  if (settings.lenient_ids && IsUuid(id)) return state.EventByUuid(id);
  const std::optional<std::uint64_t> number = ParseId(id);
  return number ? state.EventById(*number) : nullptr;
}

Attribute* FindAttribute(State& state, std::string_view id) {
  if (IsUuid(id)) return state.AttributeByUuid(id);
  const std::optional<std::uint64_t> number = ParseId(id);
  return number ? state.AttributeById(*number) : nullptr;
}

Tag* FindTagIgnoringCase(State& state, std::string_view name) {
  const std::string wanted = Lower(name);
  // A linear scan, because the name index is case-sensitive; among names differing only in case,
  // the lowest id wins.
  for (const Tag& tag : state.tags()) {
    if (Lower(tag.name) == wanted) return state.TagById(tag.id);
  }
  return nullptr;
}

bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
      return false;
    }
  }
  return true;
}

std::optional<std::uint64_t> ParseId(std::string_view text) {
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // Requiring the parse to reach the end refuses "12abc"; signs, spaces and numbers beyond 64 bits
  // are refused too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

}  // namespace agent::sandbox::misp
