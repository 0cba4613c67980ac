/*
 * Lets tests inspect and steer the emulated MISP over HTTP. The reader functions turn the state
 * into JSON inside store.Write, and the handlers send that result afterwards, so no pointer into
 * the state outlives the call. Other handlers read or clear the exchange log, reset it together
 * with the store, or replace the settings. The handlers hold references to the store and the log,
 * so both must outlive the server.
 */
#include "sandbox/misp/control.h"

#include "json/json.h"
#include "sandbox/misp/encode.h"
#include "sandbox/misp/replies.h"
#include "sandbox/reply.h"

namespace agent::sandbox::misp {
namespace {

// The parameter is a non-const State because `read` below accepts readers of exactly this
// signature.
json::Value Summary(State& state) {
  std::size_t live = 0;
  std::size_t deleted = 0;
  std::size_t attached = 0;
  // The conditional picks which counter grows: three stored attributes with one soft-deleted give
  // 2 live and 1 deleted.
  for (const auto& [id, attribute] : state.attributes()) (attribute.deleted ? deleted : live) += 1;
  // This counts attachments, not distinct tags, so one tag on two events adds 2.
  for (const auto& [id, event] : state.events()) attached += event.tags.size();
  return json::Map{{"events", static_cast<double>(state.events().size())},
                   {"attributes", static_cast<double>(live)},
                   {"deleted_attributes", static_cast<double>(deleted)},
                   {"tags", static_cast<double>(state.tags().size())},
                   {"event_tags", static_cast<double>(attached)},
                   {"sightings", static_cast<double>(state.sightings().size())}};
}

json::Value Events(State& state) {
  json::List events;
  // Walking the numbers from 1 lists events in ascending order; a number without an event is
  // skipped.
  for (std::uint64_t id = 1; id < state.next_event_id(); ++id) {
    if (const Event* event = state.EventById(id)) {
      events.push_back(EventJson(*event, state, EventDetail::kControl));
    }
  }
  return json::Map{{"events", std::move(events)}};
}

json::Value Tags(State& state) {
  json::List tags;
  for (const Tag& tag : state.tags()) tags.push_back(TagJson(tag));
  return json::Map{{"tags", std::move(tags)}};
}

json::Value SettingsJson(const Settings& settings) {
  return json::Map{{"lenient_ids", settings.lenient_ids}};
}

}  // namespace

void RegisterControl(httplib::Server& server, Store& store, ExchangeLog& exchanges) {
  const auto read = [&store](json::Value (*reader)(State&)) {
    // `reader` is captured by value because the parameter of `read` is gone by the time a request
    // arrives.
    return [&store, reader](const httplib::Request&, httplib::Response& res) {
      ReplyJson(res, store.Write(reader));
    };
  };
  server.Get("/_control/misp/summary", read(Summary));
  server.Get("/_control/misp/events", read(Events));
  server.Get("/_control/misp/tags", read(Tags));
  server.Get(R"(/_control/misp/events/([^/]+))",
             [&store](const httplib::Request& req, httplib::Response& res) {
               const std::optional<json::Value> event =
                   store.Write([&](State& state) -> std::optional<json::Value> {
                     const Event* found = FindEvent(state, req.matches[1].str());
                     if (found == nullptr) return std::nullopt;
                     return EventJson(*found, state, EventDetail::kControl);
                   });
               if (!event) return ReplyApiError(res, 404, "no such event");
               ReplyJson(res, json::Map{{"Event", *event}});
             });
  server.Get("/_control/misp/exchanges",
             [&exchanges](const httplib::Request&, httplib::Response& res) {
               ReplyJson(res, exchanges.ToJson());
             });
  server.Delete("/_control/misp/exchanges",
                [&exchanges](const httplib::Request&, httplib::Response& res) {
                  exchanges.Reset();
                  ReplyJson(res, json::Map{{"reset", true}});
                });
  server.Post("/_control/misp/reset",
              [&store, &exchanges](const httplib::Request&, httplib::Response& res) {
                store.Reset();
                exchanges.Reset();
                ReplyJson(res, json::Map{{"reset", true}});
              });
  server.Get("/_control/misp/settings", [&store](const httplib::Request&, httplib::Response& res) {
    ReplyJson(res, SettingsJson(store.settings()));
  });
  server.Put("/_control/misp/settings",
             [&store](const httplib::Request& req, httplib::Response& res) {
               const Result<json::Value> body = json::Parse(req.body);
               // Unparsable JSON and a missing member both end as null here and share the 400
               // below. So does a non-boolean, such as the text "true".
               const json::Value* lenient = body ? body->Find("lenient_ids") : nullptr;
               if (lenient == nullptr || !lenient->IsBool()) {
                 return ReplyApiError(res, 400, "the body must be {\"lenient_ids\": true|false}");
               }
               store.set_settings(Settings{.lenient_ids = *lenient->AsBool()});
               // The reply reads the settings back from the store, so it shows what is now in
               // force.
               ReplyJson(res, SettingsJson(store.settings()));
             });
}

}  // namespace agent::sandbox::misp
