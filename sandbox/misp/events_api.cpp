// The events controller: add, edit, view, and attaching and detaching tags.

#include <algorithm>

#include "sandbox/misp/api.h"
#include "sandbox/misp/encode.h"
#include "sandbox/misp/replies.h"
#include "sandbox/misp/request.h"

namespace agent::sandbox::misp {
namespace {

// Sent with a 404 and a Location header that names the existing event.
constexpr std::string_view kAlreadyExists =
    "Event already exists, if you would like to edit it, use the url in the location header.";

// MISP's validation of the event fields a request sets; an empty map when all are fine.
json::Map CheckEvent(const Event& event) {
  json::Map errors;
  // The comparison is on exact text, so "01" or an empty string is refused even where "1" is
  // allowed.
  const auto one_of = [](std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
  };
  if (event.info.empty()) errors.Set("info", json::List{"Info cannot be empty."});
  if (!one_of(event.threat_level_id, {"1", "2", "3", "4"})) {
    errors.Set("threat_level_id", json::List{"Options : 1, 2, 3, 4"});
  }
  if (!one_of(event.analysis, {"0", "1", "2"})) {
    errors.Set("analysis", json::List{"Options : 0, 1, 2 (for Initial, Ongoing, Completed)"});
  }
  // The five options in the message correspond in order to the values 0 to 4.
  if (!one_of(event.distribution, {"0", "1", "2", "3", "4"})) {
    errors.Set("distribution",
               json::List{"Options : Your organisation only, This community only, Connected "
                          "communities, All communities, Sharing group"});
  }
  if (!IsUuid(event.uuid)) errors.Set("uuid", json::List{"Please provide a valid RFC 4122 UUID"});
  return errors;
}

// Copies the editable fields a body sets onto `event`.
void ApplyFields(const json::Map& body, Event& event) {
  // The uuid and the timestamp are left out on purpose of this list's callers: Add sets both
  // itself, and Edit keeps the uuid and works out the timestamp.
  if (auto v = TextOf(body, "info")) event.info = std::move(*v);
  if (auto v = TextOf(body, "threat_level_id")) event.threat_level_id = std::move(*v);
  if (auto v = TextOf(body, "analysis")) event.analysis = std::move(*v);
  if (auto v = TextOf(body, "distribution")) event.distribution = std::move(*v);
  // An empty date is ignored, so the day set by Add or the stored date survives. The other fields
  // accept empty text here and rely on CheckEvent to refuse it.
  if (auto v = TextOf(body, "date"); v && !v->empty()) event.date = std::move(*v);
}

void Add(Store& store, const httplib::Request& req, httplib::Response& res) {
  const json::Map body = BodyObject(req, "Event");
  Event event;
  event.uuid = TextOf(body, "uuid").value_or("");
  if (event.uuid.empty()) event.uuid = NewUuid();
  // The defaults are set before ApplyFields so that a date in the body can replace today's. The
  // timestamp comes from the clock; one in the body is not read.
  event.date = Today();
  event.timestamp = Now();
  ApplyFields(body, event);
  store.Write([&](State& state) {
    // The duplicate check comes before validation, so a known uuid gets the 404 with its Location
    // even when other fields are invalid.
    if (const Event* existing = state.EventByUuid(event.uuid)) {
      // The address is built from the request's Host header, so it names the server as the client
      // reached it.
      res.set_header("Location", "http://" + req.get_header_value("Host") + "/events/" +
                                     std::to_string(existing->id));
      return ReplyException(res, 404, kAlreadyExists, req.path);
    }
    json::Map errors = CheckEvent(event);
    if (!errors.empty()) return ReplySaveFailure(res, "add Event", "/events/add", errors);
    // The event is moved into the state as the last step, after the checks, and must not be read
    // from the local variable afterwards.
    const Event& added = state.AddEvent(std::move(event));
    ReplyJson(res, json::Map{{"Event", EventJson(added, state, EventDetail::kApi)}});
  });
}

void Edit(Store& store, const httplib::Request& req, httplib::Response& res) {
  const json::Map body = BodyObject(req, "Event");
  const std::optional<std::string> timestamp = TextOf(body, "timestamp");
  store.Write([&](State& state) {
    Event* event = FindEvent(state, req.matches[1].str());
    if (event == nullptr) return ReplyException(res, 404, "Invalid event", req.path);
    // The url carries the event's number even if the request named the event in another way.
    const std::string url = "/events/edit/" + std::to_string(event->id);
    // The fields go onto a copy, so a stale or invalid request leaves the stored event as it was.
    Event edited = *event;
    ApplyFields(body, edited);
    // Unreadable text counts as 0 and is refused as too old. This test comes before CheckEvent, so
    // a stale request gets this single text as its "errors" instead of a map by field.
    if (timestamp &&
        ParseId(*timestamp).value_or(0) <= static_cast<std::uint64_t>(event->timestamp)) {
      return ReplySaveFailure(
          res, "edit Event", url,
          "Event could not be saved: Event in the request not newer than the local copy.");
    }
    json::Map errors = CheckEvent(edited);
    if (!errors.empty()) return ReplySaveFailure(res, "edit Event", url, errors);
    // The request's timestamp serves only as a gate. With a stored 100, a request of 101 passes,
    // but the event then takes the clock's time, or stays at 100 if the clock is behind.
    edited.timestamp = std::max(Now(), event->timestamp);
    edited.published = false;
    *event = std::move(edited);
    ReplyJson(res, json::Map{{"Event", EventJson(*event, state, EventDetail::kApi)}});
  });
}

void View(Store& store, const httplib::Request& req, httplib::Response& res) {
  store.Write([&](State& state) {
    const Event* event = FindEvent(state, req.matches[1].str());
    if (event == nullptr) return ReplyException(res, 404, "Invalid event.", req.path);
    // The API form hides soft-deleted attributes and sightings; the control endpoints show them.
    ReplyJson(res, json::Map{{"Event", EventJson(*event, state, EventDetail::kApi)}});
  });
}

// MISP answers every outcome of tagging with 200 and tells success from failure in the body.
void ReplyTagging(httplib::Response& res, bool saved, std::string_view text) {
  if (saved) {
    // "check_publish" accompanies success alone, so a client should look at "saved" first.
    return ReplyJson(res, json::Map{{"saved", true}, {"success", text}, {"check_publish", true}});
  }
  ReplyJson(res, json::Map{{"saved", false}, {"errors", text}});
}

void Touch(Event& event) {
  // The timestamp cannot go backwards, even if the clock does.
  event.timestamp = std::max(Now(), event.timestamp);
  event.published = false;
}

void AttachTag(Store& store, const httplib::Request& req, httplib::Response& res) {
  const Settings settings = store.settings();
  const std::string tag_ref = req.matches[2].str();
  store.Write([&](State& state) {
    Event* event = FindEventByNumber(state, req.matches[1].str(), settings);
    if (event == nullptr) return ReplyTagging(res, false, "Invalid event.");
    Tag* tag = nullptr;
    // A reference that reads as a number is taken as an id with no second try by name, so a tag
    // named "2024" has to be attached by its id. The two kinds of reference also fail with
    // different messages.
    if (const std::optional<std::uint64_t> number = ParseId(tag_ref)) {
      tag = state.TagById(*number);
      if (tag == nullptr) return ReplyTagging(res, false, "Tag not found.");
    } else {
      tag = FindTagIgnoringCase(state, tag_ref);
      if (tag == nullptr) return ReplyTagging(res, false, "Invalid Tag.");
    }
    // Refusing duplicates keeps a tag id at most once in the list, which is why DetachTag can stop
    // after erasing one entry. The refusal returns before Touch, so the event keeps its timestamp
    // and published state.
    if (std::find(event->tags.begin(), event->tags.end(), tag->id) != event->tags.end()) {
      return ReplyTagging(res, false, "Tag is already attached to this event.");
    }
    event->tags.push_back(tag->id);
    Touch(*event);
    ReplyTagging(res, true, "Tag added.");
  });
}

void DetachTag(Store& store, const httplib::Request& req, httplib::Response& res) {
  const Settings settings = store.settings();
  std::string event_ref = req.matches[1].str();
  const std::string tag_ref = req.matches[2].str();
  // A path event that is not a number is replaced by the body's "Event" "id", as MISP does.
  if (!ParseId(event_ref) && !(settings.lenient_ids && IsUuid(event_ref))) {
    event_ref = TextOf(BodyObject(req, "Event"), "id").value_or("");
  }
  store.Write([&](State& state) {
    // A numeric tag is not looked up, so an unknown number ends in the "event - tag combination"
    // error, whereas an unknown name gets "Invalid Tag." before the event is even examined.
    std::optional<std::uint64_t> tag_id = ParseId(tag_ref);
    if (!tag_id) {
      const Tag* tag = FindTagIgnoringCase(state, tag_ref);
      if (tag == nullptr) return ReplyTagging(res, false, "Invalid Tag.");
      tag_id = tag->id;
    }
    Event* event = FindEventByNumber(state, event_ref, settings);
    // Without an event there is no list to search, so the iterator is a placeholder. The null test
    // must stay first in the condition below, because it keeps the placeholder from being
    // compared.
    const auto attached = event == nullptr
                              ? std::vector<std::uint64_t>::iterator()
                              : std::find(event->tags.begin(), event->tags.end(), *tag_id);
    if (event == nullptr || attached == event->tags.end()) {
      return ReplyTagging(res, false, "Invalid event - tag combination.");
    }
    event->tags.erase(attached);
    Touch(*event);
    ReplyTagging(res, true, "Tag removed.");
  });
}

}  // namespace

void RegisterEvents(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                    Store& store) {
  const auto bind = [&](Action action, const char* operation) {
    return Bind(gateway, profile, store, action, operation);
  };
  server.Post("/events/add", bind(Add, "events/add"));
  // PUT and POST share one handler, so both methods behave alike.
  const auto edit = bind(Edit, "events/edit");
  server.Put(R"(/events/edit/([^/]+))", edit);
  server.Post(R"(/events/edit/([^/]+))", edit);
  server.Get(R"(/events/view/([^/]+))", bind(View, "events/view"));
  // The optional "/local:0" or "/local:1" ending is matched but not captured:
  // "/events/addTag/5/red/local:1" gives the handler event "5" and tag "red", and the flag has no
  // effect.
  server.Post(R"(/events/addTag/([^/]+)/([^/]+?)(?:/local:[01])?)",
              bind(AttachTag, "events/addTag"));
  server.Post(R"(/events/removeTag/([^/]+)/([^/]+))", bind(DetachTag, "events/removeTag"));
}

}  // namespace agent::sandbox::misp
