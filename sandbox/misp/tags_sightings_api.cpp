// The tags and sightings controllers: creating a tag, adding and listing sightings.

#include <functional>

#include <fmt/format.h>

#include "sandbox/misp/api.h"
#include "sandbox/misp/encode.h"
#include "sandbox/misp/replies.h"
#include "sandbox/misp/request.h"

namespace agent::sandbox::misp {
namespace {

// MISP picks a random colour for a tag created without one; a colour drawn from the name keeps
// answers repeatable.
std::string ColourOf(std::string_view name) {
  return fmt::format("#{:06x}", std::hash<std::string_view>{}(name)&0xFFFFFF);
}

// An existing name answers the existing tag, as MISP's REST path does, rather than a refusal.
void AddTag(Store& store, const httplib::Request& req, httplib::Response& res) {
  const json::Map body = BodyObject(req, "Tag");
  const std::string name = TextOf(body, "name").value_or("");
  if (name.empty()) {
    return ReplyException(
        res, 405, "Could not add the Tag. [name]: This field cannot be left blank.", req.path);
  }
  Tag tag;
  tag.name = name;
  tag.colour = TextOf(body, "colour").value_or("");
  if (tag.colour.empty()) tag.colour = ColourOf(name);
  tag.exportable = FlagOf(body, "exportable").value_or(true);
  tag.hide_tag = FlagOf(body, "hide_tag").value_or(false);
  const json::Value answer = store.Write([&](State& state) {
    const Tag* existing = state.TagByName(name);
    return TagJson(existing != nullptr ? *existing : state.AddTag(std::move(tag)));
  });
  ReplyJson(res, json::Map{{"Tag", answer}});
}

void AddSighting(Store& store, const httplib::Request& req, httplib::Response& res) {
  const json::Map body = BodyObject(req, "Sighting");
  const std::string type = TextOf(body, "type").value_or("0");
  if (type != "0" && type != "1" && type != "2") {
    return ReplySaveFailure(res, "add Sighting", "/sightings/add",
                            json::Map{{"type", json::List{"Invalid sighting type."}}});
  }
  const std::int64_t now = Now();
  store.Write([&](State& state) {
    const Attribute* attribute = FindAttribute(state, req.matches[1].str());
    if (attribute == nullptr || attribute->deleted) {
      return ReplyException(res, 404, "Invalid attribute.", req.path);
    }
    Sighting sighting;
    sighting.attribute_id = attribute->id;
    sighting.event_id = attribute->event_id;
    sighting.uuid = NewUuid();
    sighting.type = type;
    sighting.source = TextOf(body, "source").value_or("");
    sighting.date = now;
    const Sighting& added = state.AddSighting(std::move(sighting));
    ReplyJson(res, SightingJson(added, state));
  });
}

// A bare list, as MISP answers it: an event without sightings gives an empty list.
void ListSightings(Store& store, const httplib::Request& req, httplib::Response& res) {
  const Settings settings = store.settings();
  store.Write([&](State& state) {
    const Event* event = FindEventByNumber(state, req.matches[1].str(), settings);
    if (event == nullptr) return ReplyException(res, 404, "Invalid event.", req.path);
    json::List sightings;
    for (const std::uint64_t id : event->sightings) {
      sightings.push_back(SightingJson(state.SightingById(id), state));
    }
    ReplyJson(res, sightings);
  });
}

}  // namespace

void RegisterTagsAndSightings(httplib::Server& server, Gateway& gateway, const ApiProfile& profile,
                              Store& store) {
  server.Post("/tags/add", Bind(gateway, profile, store, AddTag, "tags/add"));
  server.Post(R"(/sightings/add/([^/]+))",
              Bind(gateway, profile, store, AddSighting, "sightings/add"));
  server.Get(R"(/sightings/index/([^/]+))",
             Bind(gateway, profile, store, ListSightings, "sightings/index"));
}

}  // namespace agent::sandbox::misp
