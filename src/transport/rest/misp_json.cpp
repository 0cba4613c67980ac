/*
 * Converts MISP tags, sightings, attributes and events between domain records and JSON, and reads
 * MISP's failure bodies. Each record has one field list, a chain of calls made on a walker: a
 * Writer puts members into a map, a Reader fills members from one, so both directions share the
 * same key names. The exported functions choose the record and walker and run them through Encode
 * or Decode. Events and attributes nest other records by handing those exported functions to List.
 * DecodeMISPError stays outside this scheme and skips what it cannot use instead of failing.
 */
#include "transport/rest/misp_json.h"

#include <cmath>

#include "json/json.h"

namespace agent::rest {
namespace {

using domain::MISPAttribute;
using domain::MISPEvent;
using domain::MISPSighting;
using domain::MISPTag;

/// Builds an encoded record key by key, walking a record's field list.
class Writer {
 public:
  /// Always written.
  Writer& Text(std::string key, const std::string& value) {
    map_.Set(std::move(key), value);
    return *this;
  }
  /// Left out when empty.
  Writer& OptText(std::string key, const std::string& value) {
    if (!value.empty()) map_.Set(std::move(key), value);
    return *this;
  }
  /// Left out when false.
  Writer& Flag(std::string key, bool value) {
    if (value) map_.Set(std::move(key), true);
    return *this;
  }
  /// Left out when zero.
  Writer& Number(std::string key, std::int64_t value) {
    // The JSON value holds its numbers as double, hence the cast; Reader::Number converts back.
    if (value != 0) map_.Set(std::move(key), static_cast<double>(value));
    return *this;
  }
  /// Left out when empty.
  template <class T>
  Writer& List(std::string key, const std::vector<T>& items, json::Value (*encode)(const T&),
               Result<T> (* /*decode*/)(const json::Value&)) {
    // The parameters match Reader::List so that one field list compiles for both walkers; here the
    // decoder goes unused. An empty vector writes no key at all, not an empty JSON list.
    if (items.empty()) return *this;
    json::List list;
    list.reserve(items.size());
    for (const T& item : items) list.push_back(encode(item));
    map_.Set(std::move(key), std::move(list));
    return *this;
  }

  // Moves the map out and so leaves the writer spent: call it once, after the last field.
  json::Value Done() { return std::move(map_); }

 private:
  json::Map map_;
};

/// Reads a decoded record key by key, walking a record's field list; the first key of an
/// unusable kind is kept as the error. A key that is left out when empty reads like any other.
class Reader {
 public:
  // Keeps a reference to `map` and a view of `record`, so both must outlive the reader.
  Reader(const json::Map& map, std::string_view record) : map_(map), record_(record) {}

  Reader& OptText(std::string_view key, std::string& out) { return Text(key, out); }
  // Takes a text as it is and turns a finite number into its JSON spelling, so an "id" of 12 is
  // stored as "12". Any other kind, such as a bool or an object, is refused and leaves `out`
  // unchanged.
  Reader& Text(std::string_view key, std::string& out) {
    const json::Value* v = Present(key);
    if (v == nullptr) return *this;
    if (const std::string* text = v->AsString()) {
      out = *text;
    } else if (const double* number = v->AsNumber(); number && std::isfinite(*number)) {
      out = json::Encode(*v);
    } else {
      Refuse(key, "text");
    }
    return *this;
  }
  Reader& Flag(std::string_view key, bool& out) {
    const json::Value* v = Present(key);
    if (v == nullptr) return *this;
    if (const bool* flag = v->AsBool()) {
      out = *flag;
    } else if (const double* number = v->AsNumber(); number && (*number == 0 || *number == 1)) {
      // The condition above admits only 0 and 1, so one comparison settles the flag; a 2 never
      // gets here and is refused below.
      out = *number == 1;
    } else if (const std::string* text = v->AsString(); text && (*text == "0" || *text == "1")) {
      out = *text == "1";
    } else {
      Refuse(key, "flag");
    }
    return *this;
  }
  Reader& Number(std::string_view key, std::int64_t& out) {
    const json::Value* v = Present(key);
    if (v == nullptr) return *this;
    const double* number = v->AsNumber();
    // The finite check is needed beside std::trunc because infinity equals its own truncation. 3.0
    // passes as 3, while 2.5 is refused.
    if (number != nullptr && std::isfinite(*number) && std::trunc(*number) == *number) {
      out = static_cast<std::int64_t>(*number);
    } else if (const std::string* text = v->AsString(); text && IsDigits(*text)) {
      // IsDigits lets at most 18 digits through, and 999999999999999999 is below the signed 64-bit
      // limit of about 9.22e18, so std::stoll cannot throw here. Signs are not digits: -1 is taken
      // as a number, but the text "-1" is refused.
      out = std::stoll(*text);
    } else {
      Refuse(key, "integer");
    }
    return *this;
  }
  template <class T>
  Reader& List(std::string_view key, std::vector<T>& out, json::Value (* /*encode*/)(const T&),
               Result<T> (*decode)(const json::Value&)) {
    const json::Value* v = Present(key);
    if (v == nullptr) return *this;
    const json::List* list = v->AsList();
    if (list == nullptr) {
      Refuse(key, "list");
      return *this;
    }
    // Cleared only once the key is known to hold a list, so an absent, null or refused key leaves
    // the earlier contents alone.
    out.clear();
    for (const json::Value& item : *list) {
      Result<T> decoded = decode(item);
      if (!decoded) {
        // One bad element stops the list. Its own error is wrapped with the outer record and key,
        // so a broken tag inside an event is reported under `event "Tag"`. An error kept from an
        // earlier key wins.
        if (!error_) error_ = Error::Wrap(fmt::format("{} \"{}\"", record_, key), decoded.error());
        return *this;
      }
      out.push_back(*std::move(decoded));
    }
    return *this;
  }

  template <class T>
  Result<T> Finish(T record) const {
    // A refused key does not stop the chain, so the record may be partly filled by now; the error
    // is returned in its place and the record is dropped.
    if (error_) return Err(*error_);
    return record;
  }

 private:
  static bool IsDigits(const std::string& text) {
    return !text.empty() && text.size() < 19 &&
           text.find_first_not_of("0123456789") == std::string::npos;
  }
  /// The value under `key`; nullptr for an absent key or null, which keep the default.
  const json::Value* Present(std::string_view key) const {
    const json::Value* v = map_.Find(key);
    return v == nullptr || v->IsNull() ? nullptr : v;
  }
  void Refuse(std::string_view key, std::string_view wanted) {
    // Later refusals are ignored, which makes the order of the field list decide which key is
    // reported when several are bad.
    if (!error_) {
      error_ = Errorf("decode misp {}: \"{}\" is not {} {}", record_, key,
                      wanted == "integer" ? "an" : "a", wanted);
    }
  }

  // Refers into the JSON value being decoded; the reader does not own it.
  const json::Map& map_;
  std::string_view record_;
  std::optional<Error> error_;
};

// The returned pointer points into `value` and is valid only as long as that value lives and is
// not changed.
Result<const json::Map*> ObjectOf(const json::Value& value, std::string_view record) {
  const json::Map* map = value.AsMap();
  if (map == nullptr) return Err(Errorf("decode misp {}: not an object", record));
  return map;
}

// The fields of each record, once for both directions: `Walk` is a Writer over a const record
// or a Reader over a mutable one.

template <class Walk, class Tag>
Walk& TagFields(Walk& walk, Tag& tag) {
  return walk.Text("id", tag.ID)
      .Text("name", tag.Name)
      .OptText("colour", tag.Colour)
      .Flag("exportable", tag.Exportable)
      .OptText("org_id", tag.OrgID)
      .OptText("user_id", tag.UserID)
      .Flag("hide_tag", tag.HideTag)
      .OptText("numerical_value", tag.NumericalValue)
      .Flag("is_galaxy", tag.IsGalaxy)
      .Flag("is_custom_galaxy", tag.IsCustomGalaxy)
      .Number("inherited", tag.Inherited);
}

// Every key goes through Text, so an encoded sighting carries all of them, even those whose member
// is empty.
template <class Walk, class Sighting>
Walk& SightingFields(Walk& walk, Sighting& sighting) {
  return walk.Text("id", sighting.ID)
      .Text("attribute_id", sighting.AttributeID)
      .Text("event_id", sighting.EventID)
      .Text("org_id", sighting.OrgID)
      .Text("date_sighting", sighting.DateSighting)
      .Text("uuid", sighting.UUID)
      .Text("source", sighting.Source)
      .Text("type", sighting.Type)
      .Text("attribute_uuid", sighting.AttributeUUID);
}

// Changing Text to OptText here alters only what is written, since a Reader treats the two alike.
// List gets both an encoder and a decoder, and each walker uses the one for its direction.
template <class Walk, class Attribute>
Walk& AttributeFields(Walk& walk, Attribute& attribute) {
  return walk.Text("event_id", attribute.EventID)
      .OptText("object_id", attribute.ObjectID)
      .OptText("object_relation", attribute.ObjectRelation)
      .OptText("category", attribute.Category)
      .Text("type", attribute.Type)
      .Text("value", attribute.Value)
      .OptText("uuid", attribute.UUID)
      .Flag("to_ids", attribute.ToIDs)
      .OptText("timestamp", attribute.Timestamp)
      .OptText("distribution", attribute.Distribution)
      .OptText("sharing_group_id", attribute.SharingGroupID)
      .OptText("comment", attribute.Comment)
      .Flag("deleted", attribute.Deleted)
      .Flag("disable_correlation", attribute.DisableCorrelation)
      .OptText("first_seen", attribute.FirstSeen)
      .OptText("last_seen", attribute.LastSeen)
      .List("Tag", attribute.Tag, EncodeMISPTag, DecodeMISPTag)
      .List("MISPSighting", attribute.Sighting, EncodeMISPSighting, DecodeMISPSighting);
}

// Nesting goes two levels deep: an event holds attributes, which hold their own tags and
// sightings. A bad value at the bottom therefore fails the whole event, with its error wrapped
// once per level.
template <class Walk, class Event>
Walk& EventFields(Walk& walk, Event& event) {
  return walk.Text("id", event.ID)
      .Text("uuid", event.UUID)
      .Text("info", event.Info)
      .OptText("org_id", event.OrgID)
      .OptText("distribution", event.Distribution)
      .OptText("orgc_id", event.OrgcID)
      .OptText("date", event.Date)
      .Flag("published", event.Published)
      .OptText("analysis", event.Analysis)
      .OptText("attribute_count", event.AttributeCount)
      .OptText("timestamp", event.Timestamp)
      .OptText("sharing_group_id", event.SharingGroupID)
      .Flag("proposal_email_lock", event.ProposalEmailLock)
      .Flag("locked", event.Locked)
      .Text("threat_level_id", event.ThreatLevelID)
      .OptText("publish_timestamp", event.PublishTimestamp)
      .OptText("sighting_timestamp", event.SightingTimestamp)
      .Flag("disable_correlation", event.DisableCorrelation)
      .OptText("extends_uuid", event.ExtendsUUID)
      .OptText("event_creator_email", event.EventCreatorEmail)
      .List("Tag", event.Tag, EncodeMISPTag, DecodeMISPTag)
      .List("Attribute", event.Attribute, EncodeMISPAttribute, DecodeMISPAttribute);
}

/// Encodes `record` through its field list.
template <class Record, Writer& (*Fields)(Writer&, const Record&)>
json::Value Encode(const Record& record) {
  Writer writer;
  return Fields(writer, record).Done();
}

/// Decodes a `name` record through its field list.
template <class Record, Reader& (*Fields)(Reader&, Record&)>
Result<Record> Decode(const json::Value& value, std::string_view name) {
  // Returns at once when `value` is not an object, before a record or reader exists.
  AGENT_TRY_ASSIGN(const json::Map* map, ObjectOf(value, name));
  Record record;
  Reader reader(*map, name);
  // Fields runs over `record` before the argument of Finish is built, because C++17 evaluates the
  // called expression ahead of its arguments. The move therefore takes the filled record, not the
  // default one.
  return Fields(reader, record).Finish(std::move(record));
}

}  // namespace

// The exported pairs also serve as the element functions of List, so their signatures must keep
// matching its two function-pointer parameters.
json::Value EncodeMISPTag(const MISPTag& tag) {
  return Encode<MISPTag, TagFields<Writer, const MISPTag>>(tag);
}
json::Value EncodeMISPSighting(const MISPSighting& sighting) {
  return Encode<MISPSighting, SightingFields<Writer, const MISPSighting>>(sighting);
}
json::Value EncodeMISPAttribute(const MISPAttribute& attribute) {
  return Encode<MISPAttribute, AttributeFields<Writer, const MISPAttribute>>(attribute);
}
json::Value EncodeMISPEvent(const MISPEvent& event) {
  return Encode<MISPEvent, EventFields<Writer, const MISPEvent>>(event);
}

// The name passed along is used only in error messages.
Result<MISPTag> DecodeMISPTag(const json::Value& value) {
  return Decode<MISPTag, TagFields<Reader, MISPTag>>(value, "tag");
}
Result<MISPSighting> DecodeMISPSighting(const json::Value& value) {
  return Decode<MISPSighting, SightingFields<Reader, MISPSighting>>(value, "sighting");
}
Result<MISPAttribute> DecodeMISPAttribute(const json::Value& value) {
  return Decode<MISPAttribute, AttributeFields<Reader, MISPAttribute>>(value, "attribute");
}
Result<MISPEvent> DecodeMISPEvent(const json::Value& value) {
  return Decode<MISPEvent, EventFields<Reader, MISPEvent>>(value, "event");
}

// Unlike the record decoders, this one never reports a wrong kind: a "message" that is a number,
// say, leaves Message at its default and the other members are still read. A failure body thus
// yields whatever it does hold.
std::optional<domain::MISPError> DecodeMISPError(const json::Value& value) {
  const json::Map* map = value.AsMap();
  if (map == nullptr) return std::nullopt;
  domain::MISPError error;
  const auto text = [map](std::string_view key, std::string& out) {
    if (const json::Value* v = map->Find(key); v != nullptr && v->IsString()) out = *v->AsString();
  };
  text("name", error.Name);
  text("message", error.Message);
  text("url", error.URL);
  if (const json::Value* saved = map->Find("saved"); saved != nullptr && saved->IsBool()) {
    error.Saved = *saved->AsBool();
  }
  if (const json::Value* errors = map->Find("errors"); errors != nullptr && errors->IsMap()) {
    for (const auto& [field, messages] : *errors->AsMap()) {
      // The field is entered before its messages are examined, so it stays in Errors with no texts
      // when its value holds none. For example, {"info": ["too long", 3]} gives "info" the single
      // text "too long".
      std::vector<std::string>& texts = error.Errors[field];
      if (const std::string* one = messages.AsString()) texts.push_back(*one);
      if (const json::List* list = messages.AsList()) {
        for (const json::Value& item : *list) {
          if (const std::string* message = item.AsString()) texts.push_back(*message);
        }
      }
    }
  }
  return error;
}

}  // namespace agent::rest
