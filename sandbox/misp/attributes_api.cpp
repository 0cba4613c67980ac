// The attributes controller: add, edit, delete and restSearch.

#include "sandbox/misp/api.h"
#include "sandbox/misp/attribute_types.h"
#include "sandbox/misp/encode.h"
#include "sandbox/misp/replies.h"
#include "sandbox/misp/request.h"
#include "tools/rfc3339/rfc3339.h"

namespace agent::sandbox::misp {
namespace {

// Build reports this under "value", so a client sees a duplicate as an objection to the value
// field rather than to the whole request.
constexpr std::string_view kDuplicate = "A similar attribute already exists for this event.";

// An attribute as a request describes it: the fields it sets, unchecked.
struct AttributeFields {
  // Unset and empty mean different things to Build: an unset comment keeps the attribute's current
  // one, while a present but empty comment clears it.
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> value;
  std::optional<std::string> uuid;
  std::optional<std::string> comment;
  std::optional<std::string> object_relation;
  std::optional<std::string> distribution;
  std::optional<bool> to_ids;
  std::optional<bool> disable_correlation;
  std::optional<std::string> first_seen;
  std::optional<std::string> last_seen;
};

// The initialisers are positional and must follow the member order of AttributeFields. Nine of the
// eleven members are optional text, so swapping two of those here would still compile and would
// silently put values in the wrong fields.
AttributeFields ReadFields(const json::Map& body) {
  return AttributeFields{
      TextOf(body, "type"),         TextOf(body, "category"), TextOf(body, "value"),
      TextOf(body, "uuid"),         TextOf(body, "comment"),  TextOf(body, "object_relation"),
      TextOf(body, "distribution"), FlagOf(body, "to_ids"),   FlagOf(body, "disable_correlation"),
      TextOf(body, "first_seen"),   TextOf(body, "last_seen")};
}

// A first or last seen time: empty clears it; anything RFC 3339 reads is kept in microseconds.
bool ApplySeen(const std::optional<std::string>& text, std::optional<std::int64_t>& seen) {
  // Unset text counts as success and leaves `seen` alone, which lets an edit that omits the field
  // keep the stored time.
  if (!text) return true;
  if (text->empty()) {
    seen.reset();
    return true;
  }
  const Result<std::int64_t> micros = rfc3339::ParseMicros(*text);
  // A failed parse also leaves `seen` as it was; Build turns the false into an error for the
  // field, and its callers then drop the attribute they were building.
  if (!micros) return false;
  seen = *micros;
  return true;
}

// Another live attribute of the same event with the same type, category and value.
bool HasTwin(const State& state, const Attribute& candidate) {
  // at() throws for an unknown key, so the candidate must already carry the id of a stored event.
  // Add sets event_id before it calls Build for this reason.
  const Event& event = state.events().at(candidate.event_id);
  for (const std::uint64_t id : event.attributes) {
    const Attribute& other = state.attributes().at(id);
    // The id test stops an edited copy from matching its own stored original. Soft-deleted
    // attributes stay in the event's list and are passed over, so a value that was soft-deleted
    // can be added again.
    if (other.id != candidate.id && !other.deleted && other.type == candidate.type &&
        other.category == candidate.category && other.value == candidate.value) {
      return true;
    }
  }
  return false;
}

// Sets the fields a request names on `attribute` and validates the result as MISP does;
// returns the validation errors by field, empty when the attribute may be saved.
json::Map Build(const AttributeFields& fields, const State& state, bool creating,
                Attribute& attribute) {
  json::Map errors;
  // The type is settled first because the default category, the normalising and checking of the
  // value and the default to_ids flag all depend on it.
  if (fields.type) attribute.type = *fields.type;
  const std::optional<AttributeType> type = FindAttributeType(attribute.type);
  if (fields.category) attribute.category = *fields.category;
  // This tests the result rather than the request, so a category sent as empty text also falls
  // back to the type's default. With an unknown type there is no default, and a missing category
  // then gives an error of its own beside the one for the type.
  if (attribute.category.empty() && type) attribute.category = type->default_category;
  if (fields.value) attribute.value = NormalizeValue(attribute.type, *fields.value);
  if (fields.comment) attribute.comment = *fields.comment;
  if (fields.object_relation) attribute.object_relation = *fields.object_relation;
  if (fields.distribution) attribute.distribution = *fields.distribution;
  if (fields.to_ids) {
    attribute.to_ids = *fields.to_ids;
  } else if (creating && type) {
    // The type's default applies on creation alone. An edit that omits to_ids keeps the stored
    // flag even when it changes the type.
    attribute.to_ids = type->to_ids;
  }
  if (fields.disable_correlation) attribute.disable_correlation = *fields.disable_correlation;

  // Checking goes on after an error, so one reply can name several faulty fields at once.
  if (!type) errors.Set("type", json::List{"Options depend on the selected category."});
  if (attribute.category.empty()) {
    errors.Set("category", json::List{"Options : Payload delivery, Antivirus detection, Payload "
                                      "installation, Files dropped ..."});
  }
  // The search for a twin runs only on a value CheckValue accepts, and it compares the value after
  // NormalizeValue has worked on it.
  if (std::optional<std::string> refused = CheckValue(attribute.type, attribute.value)) {
    errors.Set("value", json::List{std::move(*refused)});
  } else if (attribute.object_relation.empty() && HasTwin(state, attribute)) {
    // MISP skips this check for attributes that name an object relation, standalone or not.
    errors.Set("value", json::List{kDuplicate});
  }
  if (creating) {
    // An identifier is taken from the request only on creation; an edit ignores one that is sent.
    // A missing or empty one is replaced by a generated one.
    attribute.uuid = fields.uuid.value_or("");
    if (attribute.uuid.empty()) {
      attribute.uuid = NewUuid();
    } else if (!IsUuid(attribute.uuid)) {
      errors.Set("uuid", json::List{"Please provide a valid RFC 4122 UUID"});
    }
  }
  if (!ApplySeen(fields.first_seen, attribute.first_seen)) {
    errors.Set("first_seen", json::List{"Invalid ISO 8601 format"});
  }
  // The order check runs after both times are applied, so an edit that sends just one is compared
  // with the stored other. With a stored first_seen of 2000 microseconds, a last_seen of 1999 is
  // refused and one of 2000 passes.
  if (!ApplySeen(fields.last_seen, attribute.last_seen)) {
    errors.Set("last_seen", json::List{"Invalid ISO 8601 format"});
  } else if (attribute.first_seen && attribute.last_seen &&
             *attribute.last_seen < *attribute.first_seen) {
    errors.Set("last_seen", json::List{"Last seen value should be greater than first seen value"});
  }
  return errors;
}

void Touch(Event& event, std::int64_t now) {
  // The maximum keeps the event's timestamp from going backwards: with a stored 200 and a clock at
  // 150 it stays 200. A changed event also loses its published state.
  event.timestamp = std::max(now, event.timestamp);
  event.published = false;
}

void Add(Store& store, const httplib::Request& req, httplib::Response& res) {
  const AttributeFields fields = ReadFields(BodyObject(req, "Attribute"));
  const std::int64_t now = Now();
  store.Write([&](State& state) {
    Event* event = FindEvent(state, req.matches[1].str());
    if (event == nullptr) return ReplyException(res, 404, "Invalid event", req.path);
    Attribute attribute;
    // HasTwin looks the event up through this id, so it has to be set before Build runs.
    attribute.event_id = event->id;
    attribute.timestamp = now;
    json::Map errors = Build(fields, state, true, attribute);
    // The lookup is skipped when Build already refused the identifier, which keeps the more
    // precise format message in place.
    if (errors.Find("uuid") == nullptr && state.AttributeByUuid(attribute.uuid) != nullptr) {
      // UUIDs are unique across every attribute MISP holds, deleted ones included.
      errors.Set("uuid", json::List{"The UUID provided is not unique"});
    }
    // Nothing has been stored up to here, so a refused request leaves both the event and its
    // attributes unchanged.
    if (!errors.empty()) return ReplySaveFailure(res, "add Attribute", "/attributes/add", errors);
    const Attribute& added = state.AddAttribute(std::move(attribute));
    Touch(*event, now);
    ReplyJson(res, json::Map{{"Attribute", AttributeJson(added)}, {"AttributeTag", json::List{}}});
  });
}

void Edit(Store& store, const httplib::Request& req, httplib::Response& res) {
  const json::Map body = BodyObject(req, "Attribute");
  const AttributeFields fields = ReadFields(body);
  const std::optional<std::string> timestamp = TextOf(body, "timestamp");
  const std::int64_t now = Now();
  store.Write([&](State& state) {
    Attribute* attribute = FindAttribute(state, req.matches[1].str());
    // A soft-deleted attribute counts as unknown here, so an edit cannot bring it back.
    if (attribute == nullptr || attribute->deleted) {
      return ReplyException(res, 404, "Invalid attribute", req.path);
    }
    // Text that is not a number becomes 0, and 0 is less than or equal to any unsigned value, so
    // it is refused like an old timestamp. With a stored 1700000000, a request with the same
    // number gets the 405 and 1700000001 passes.
    if (timestamp &&
        ParseId(*timestamp).value_or(0) <= static_cast<std::uint64_t>(attribute->timestamp)) {
      return ReplyException(
          res, 405,
          "Attribute could not be saved: Attribute in the request not newer than the local copy.",
          req.path);
    }
    // Build changes its argument even when it reports errors, so it works on a copy that replaces
    // the stored attribute only after validation.
    Attribute edited = *attribute;
    json::Map errors = Build(fields, state, false, edited);
    if (!errors.empty()) return ReplySaveFailure(res, "edit Attribute", "/attributes/edit", errors);
    // Dereferencing ParseId is sound because the check above has already turned away text it
    // cannot read. A timestamp from the request is kept as sent; without one the clock is used,
    // but not to go backwards.
    edited.timestamp = timestamp ? static_cast<std::int64_t>(*ParseId(*timestamp))
                                 : std::max(now, attribute->timestamp);
    *attribute = std::move(edited);
    Touch(*state.EventById(attribute->event_id), now);
    ReplyJson(res, json::Map{{"Attribute", AttributeJson(*attribute)}});
  });
}

// MISP looks the attribute up before it looks at the method, so an unknown attribute is a 404
// whatever the method, and a known one a 405 for anything but POST and DELETE.
void Delete(Store& store, const httplib::Request& req, httplib::Response& res) {
  // The second path part is optional and reads as empty text when absent. Thus
  // "/attributes/delete/5/1" deletes hard, while "/attributes/delete/5" does so only if the body
  // sets "hard".
  const std::string hard_flag = req.matches[2].str();
  const bool hard = hard_flag == "1" || hard_flag == "true" ||
                    FlagOf(BodyObject(req, "Attribute"), "hard").value_or(false);
  const std::int64_t now = Now();
  store.Write([&](State& state) {
    Attribute* attribute = FindAttribute(state, req.matches[1].str());
    // A second soft delete gets the 404, but a hard delete may still remove an attribute that was
    // soft-deleted earlier.
    if (attribute == nullptr || (attribute->deleted && !hard)) {
      return ReplyException(res, 404, "Invalid attribute", req.path);
    }
    if (req.method != "POST" && req.method != "DELETE") {
      return ReplyException(res, 405, "This function is only accessible via POST requests.",
                            req.path);
    }
    // The event is fetched before the erase, because `attribute` must not be used once
    // EraseAttribute has removed it.
    Event& event = *state.EventById(attribute->event_id);
    if (hard) {
      state.EraseAttribute(attribute->id);
    } else {
      attribute->deleted = true;
      attribute->timestamp = std::max(now, attribute->timestamp);
    }
    Touch(event, now);
    ReplyJson(res, json::Map{{"message", "Attribute deleted."}});
  });
}

json::Value SearchItem(const Attribute& attribute, const Event& event) {
  json::Value item = AttributeJson(attribute);
  // AsMap can be dereferenced directly since AttributeJson returns a map.
  item.AsMap()->Set("Event", json::Map{{"org_id", "1"},
                                       {"distribution", event.distribution},
                                       {"id", std::to_string(event.id)},
                                       {"info", event.info},
                                       {"orgc_id", "1"},
                                       {"uuid", event.uuid}});
  return item;
}

// Only the filter a client of this emulator sends is read: "eventid", MISP's event number.
// Without it every live attribute is listed.
void RestSearch(Store& store, const httplib::Request& req, httplib::Response& res) {
  const json::Map body = BodyObject(req, "request");
  const std::optional<std::string> event_ref = TextOf(body, "eventid");
  const Settings settings = store.settings();
  // The items are finished JSON, so the reply can be sent after Write without holding pointers
  // into the state.
  json::List found;
  store.Write([&](State& state) {
    const auto list = [&](const Event& event) {
      for (const std::uint64_t id : event.attributes) {
        const Attribute& attribute = state.attributes().at(id);
        if (!attribute.deleted) found.push_back(SearchItem(attribute, event));
      }
    };
    if (!event_ref || event_ref->empty()) {
      // Event numbers start at 1 and next_event_id is the first unused one; numbers without an
      // event are skipped.
      for (std::uint64_t id = 1; id < state.next_event_id(); ++id) {
        if (const Event* event = state.EventById(id)) list(*event);
      }
    } else if (const Event* event = FindEventByNumber(state, *event_ref, settings)) {
      list(*event);
    }
  });
  ReplyJson(res, json::Map{{"response", json::Map{{"Attribute", std::move(found)}}}});
}

}  // namespace

void RegisterAttributes(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                        Store& store) {
  const auto bind = [&](Action action, const char* operation) {
    return Bind(gateway, profile, store, action, operation);
  };
  server.Post(R"(/attributes/add/([^/]+))", bind(Add, "attributes/add"));
  const auto edit = bind(Edit, "attributes/edit");
  server.Put(R"(/attributes/edit/([^/]+))", edit);
  server.Post(R"(/attributes/edit/([^/]+))", edit);
  const auto remove = bind(Delete, "attributes/delete");
  const char* const delete_path = R"(/attributes/delete/([^/]+)(?:/([^/]+))?)";
  // The same handler is bound to methods it refuses, so that Delete itself can choose between the
  // 404 and the 405.
  server.Post(delete_path, remove);
  server.Delete(delete_path, remove);
  server.Put(delete_path, remove);
  server.Patch(delete_path, remove);
  server.Get(delete_path, remove);
  server.Post("/attributes/restSearch", bind(RestSearch, "attributes/restSearch"));
}

}  // namespace agent::sandbox::misp
