#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace agent::sandbox::misp {

/// MISP's records as the emulator keeps them. Identifiers are MISP's own numbers, counted from 1
/// per kind; times are Unix seconds, first and last seen microseconds (UTC).
struct Tag {
  std::uint64_t id = 0;
  std::string name;
  std::string colour;
  bool exportable = true;
  bool hide_tag = false;
};

struct Sighting {
  std::uint64_t id = 0;
  std::uint64_t attribute_id = 0;
  std::uint64_t event_id = 0;
  std::string uuid;
  std::string type;  // "0" sighting, "1" false positive, "2" expiration
  std::string source;
  std::int64_t date = 0;
};

struct Attribute {
  std::uint64_t id = 0;
  std::uint64_t event_id = 0;
  std::string uuid;
  std::string type;
  std::string category;
  std::string value;
  std::string comment;
  std::string object_relation;
  std::string distribution = "5";
  bool to_ids = false;
  bool deleted = false;
  bool disable_correlation = false;
  std::optional<std::int64_t> first_seen;
  std::optional<std::int64_t> last_seen;
  std::int64_t timestamp = 0;
};

struct Event {
  std::uint64_t id = 0;
  std::string uuid;
  std::string info;
  std::string threat_level_id = "4";
  std::string analysis = "0";
  std::string distribution = "1";
  std::string date;  // YYYY-MM-DD
  bool published = false;
  std::int64_t timestamp = 0;
  std::vector<std::uint64_t> tags;        // attached tag ids, in the order they were attached
  std::vector<std::uint64_t> attributes;  // attribute ids in creation order, deleted ones too
  std::vector<std::uint64_t> sightings;
};

/// Everything the emulated MISP holds, with the indexes its answers need: events and attributes
/// by id and by UUID (UUIDs compared without regard to letter case, as MISP's database does),
/// tags by id and by exact name. Not thread-safe by itself; Store guards it.
class State {
 public:
  Event& AddEvent(Event event);
  Attribute& AddAttribute(Attribute attribute);
  Tag& AddTag(Tag tag);
  Sighting& AddSighting(Sighting sighting);

  Event* EventById(std::uint64_t id);
  Event* EventByUuid(std::string_view uuid);
  Attribute* AttributeById(std::uint64_t id);
  Attribute* AttributeByUuid(std::string_view uuid);
  Tag* TagById(std::uint64_t id);
  Tag* TagByName(std::string_view name);
  const Sighting& SightingById(std::uint64_t id) const { return sightings_.at(id - 1); }

  /// Removes an attribute for good (MISP's hard delete), sightings stay.
  void EraseAttribute(std::uint64_t id);

  const std::unordered_map<std::uint64_t, Event>& events() const { return events_; }
  const std::unordered_map<std::uint64_t, Attribute>& attributes() const { return attributes_; }
  const std::vector<Tag>& tags() const { return tags_; }
  const std::vector<Sighting>& sightings() const { return sightings_; }
  std::uint64_t next_event_id() const { return next_event_id_; }

 private:
  std::unordered_map<std::uint64_t, Event> events_;
  std::unordered_map<std::string, std::uint64_t> event_ids_by_uuid_;
  std::unordered_map<std::uint64_t, Attribute> attributes_;
  std::unordered_map<std::string, std::uint64_t> attribute_ids_by_uuid_;
  std::vector<Tag> tags_;  // tag id - 1
  std::unordered_map<std::string, std::uint64_t> tag_ids_by_name_;
  std::vector<Sighting> sightings_;  // sighting id - 1
  std::uint64_t next_event_id_ = 1;
  std::uint64_t next_attribute_id_ = 1;
};

/// How strictly identifiers in paths and filters are read.
struct Settings {
  /// MISP's controllers read the event of "events/addTag", "events/removeTag",
  /// "sightings/index" and restSearch's "eventid" by its number only, although the published
  /// API description promises "UUID or numeric ID". True accepts a UUID there too.
  bool lenient_ids = false;
};

/// The emulated MISP's state behind one lock. Each request holds it once, briefly, for the
/// look-ups and changes it makes; answers are encoded after the lock is released.
class Store {
 public:
  template <class F>
  auto Write(const F& write) {
    std::lock_guard lock(mutex_);
    return write(state_);
  }

  /// Forgets every event, attribute, tag and sighting; identifiers start again from 1.
  void Reset();

  Settings settings() const;
  void set_settings(Settings settings);

 private:
  mutable std::mutex mutex_;
  State state_;
  Settings settings_;
};

/// The record a path names, read as MISP's controllers read it.

/// An event by UUID or by number, as "events/edit", "events/view" and "attributes/add" read it.
Event* FindEvent(State& state, std::string_view id);
/// An event by number only, as "events/addTag", "events/removeTag", "sightings/index" and
/// restSearch's "eventid" read it (their database look-up compares the numeric column); a UUID
/// names no event unless `settings` are lenient.
Event* FindEventByNumber(State& state, std::string_view id, const Settings& settings);
/// An attribute by UUID or by number.
Attribute* FindAttribute(State& state, std::string_view id);
/// A tag by name in any letter case, as "events/addTag" and "events/removeTag" read a tag that
/// is not a number.
Tag* FindTagIgnoringCase(State& state, std::string_view name);

/// True for MISP's UUID form (8-4-4-4-12 hexadecimal digits).
bool IsUuid(std::string_view text);
/// The number in `text` when it is made of decimal digits only.
std::optional<std::uint64_t> ParseId(std::string_view text);

}  // namespace agent::sandbox::misp
