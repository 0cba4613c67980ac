#include "ctl/misp_preview.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>

#include "components/sinks/misp/misp_sink.h"
#include "ctl/notes.h"
#include "json/json.h"
#include "service/misp_service.h"
#include "transport/rest/misp_api.h"
#include "transport/rest/misp_requests.h"

namespace agent::ctl {
namespace {

/// What stands in a request for what only MISP's answers tell.
constexpr std::string_view kEventNumber = "{event id}";
constexpr std::string_view kNewUUID = "{new random uuid}";
std::string TagID(const std::string& name) { return fmt::format("{{id of tag {}}}", name); }

/// One request the service made.
struct Planned {
  std::string_view operation;
  rest::Request request;
  /// Its path carries an earlier answer, or whether it is made at all depends on what MISP holds.
  bool depends = false;
};

/// MISP as the service's client sees it, sending nothing: each operation notes the request the
/// client would send, made by the client's own request builders, and answers as MISP does when
/// it takes the request, with stand-ins for the numbers it would give. The event MISP returns
/// carries no tags and its attribute and sighting lists are empty, so the service asks for every
/// wanted tag and relation; those requests depend on what MISP holds.
class RequestPlan final : public rest::MISPAPI {
 public:
  const std::vector<Planned>& Requests() const { return requests_; }

  Status AttachTagToEvent(const Context&, std::string_view event_id,
                          std::string_view tag_id) override {
    Note("attach_tag_misp_event", rest::MISPAttachTagRequest(event_id, tag_id), true);
    return {};
  }
  Status CreateAttribute(const Context&, domain::MISPAttribute& attribute) override {
    domain::MISPAttribute sent = attribute;
    // A relation's attribute gets a new random UUID at every delivery; the main one is the
    // indicator's, as is its event.
    if (sent.UUID != sent.EventID) sent.UUID = kNewUUID;
    Note("create_misp_attribute", rest::MISPCreateAttributeRequest(sent), listed_);
    return {};
  }
  Status CreateEvent(const Context&, domain::MISPEvent& event) override {
    Note("create_misp_event", rest::MISPCreateEventRequest(event), false);
    Answer(event);
    return {};
  }
  Status CreateSighting(const Context&, std::string_view id) override {
    Note("create_misp_sighting", rest::MISPCreateSightingRequest(id), true);
    return {};
  }
  Status CreateTag(const Context&, domain::MISPTag& tag) override {
    Note("create_misp_tag", rest::MISPCreateTagRequest(tag), false);
    tag.ID = TagID(tag.Name);
    return {};
  }
  Status DeleteAttribute(const Context&, std::string_view attribute_id) override {
    Note("delete_misp_attribute", rest::MISPDeleteAttributeRequest(attribute_id), true);
    return {};
  }
  Status DetachTagFromEvent(const Context&, std::string_view event_id,
                            std::string_view tag_id) override {
    Note("detach_tag_misp_event", rest::MISPDetachTagRequest(event_id, tag_id), true);
    return {};
  }
  Result<std::vector<domain::MISPAttribute>> GetAttributes(const Context&,
                                                           std::string_view event_id) override {
    Note("get_misp_attributes", rest::MISPGetAttributesRequest(event_id), true);
    listed_ = true;
    return std::vector<domain::MISPAttribute>{};
  }
  Result<std::vector<domain::MISPSighting>> GetSightings(const Context&,
                                                         std::string_view id) override {
    Note("get_misp_sighting", rest::MISPGetSightingsRequest(id), true);
    return std::vector<domain::MISPSighting>{};
  }
  Status Init(const rest::ClientOptions&) override { return {}; }
  Status UpdateAttribute(const Context&, domain::MISPAttribute& attribute) override {
    Note("update_misp_attribute", rest::MISPUpdateAttributeRequest(attribute), listed_);
    return {};
  }
  Status UpdateEvent(const Context&, domain::MISPEvent& event) override {
    Note("update_misp_event", rest::MISPUpdateEventRequest(event), false);
    Answer(event);
    return {};
  }

 private:
  void Note(std::string_view operation, rest::Request request, bool depends) {
    requests_.push_back({operation, std::move(request), depends});
  }
  /// MISP's copy of an event it took: its number, and no tag known.
  static void Answer(domain::MISPEvent& event) {
    event.ID = kEventNumber;
    event.Tag.clear();
  }

  std::vector<Planned> requests_;
  /// Set once the event's attributes were listed: what follows depends on that list.
  bool listed_ = false;
};

/// What the requests of an action assume of MISP, and what they leave out; the service took the
/// record, so its action is CREATE, UPDATE or DELETE.
std::string_view Assumption(std::string_view action) {
  if (action == "CREATE") {
    return "MISP holds no event for the indicator yet; if it does, the UPDATE requests follow";
  }
  if (action == "UPDATE") {
    return "MISP holds the indicator's event; if not, the CREATE requests follow. Tags the event "
           "carries unasked are detached, attributes no relation names are deleted";
  }
  return "MISP holds the indicator's event, which the UPDATE requests mark with the comment; if "
         "not, the CREATE requests make it. Unless the indicator is CLEAN, a false-positive "
         "sighting follows when the event has none";
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class MISPPreview final : public SinkPreview {
 public:
  explicit MISPPreview(service::MISPServiceOptions options) : options_(std::move(options)) {}

  std::vector<std::string> About() const override {
    return {fmt::format("tags: custom {}; prefixes: feeds '{}', malware '{}', threat actors '{}'",
                        options_.custom_tags.empty()
                            ? std::string("none")
                            : fmt::format("{}", fmt::join(options_.custom_tags, ", ")),
                        options_.prefixes.Feed, options_.prefixes.Malware,
                        options_.prefixes.ThreatActor),
            "requests marked * depend on MISP's answers: the numbers it gives the event and the "
            "tags (shown in braces), and the tags, attributes and sightings it holds"};
  }

  Delivery Deliver(const json::Value& record) const override {
    auto plan = std::make_shared<RequestPlan>();
    const auto service = service::NewMISPService(plan, options_.prefixes, options_.custom_tags);
    auto notes = std::make_shared<NoteTaker>();
    const Context ctx = log::WithLogger(Context(), log::Logger(notes, log::Level::Debug));
    if (auto sent = service->Send(ctx, json::List{record}); !sent) {
      return Delivery{nullptr, {}, sent.error()};
    }
    Delivery delivery;
    const json::Value* action = record.Find("action");
    const std::string_view assumes =
        Assumption(action != nullptr && action->IsString() ? Upper(*action->AsString()) : "");
    json::List requests;
    for (std::size_t i = 0; i < plan->Requests().size(); ++i) {
      const Planned& planned = plan->Requests()[i];
      const std::string body = planned.request.body.value_or("");
      delivery.lines.push_back(fmt::format("{:>2}{} {} {}{}{}", i + 1, planned.depends ? "*" : " ",
                                           planned.request.method, planned.request.path,
                                           body.empty() ? "" : " ", body));
      json::Value parsed = body.empty() ? json::Value() : json::Parse(body).value_or(json::Value());
      requests.push_back(json::Map{{"operation", std::string(planned.operation)},
                                   {"method", planned.request.method},
                                   {"path", planned.request.path},
                                   {"body", std::move(parsed)},
                                   {"depends_on_answers", planned.depends}});
    }
    if (plan->Requests().empty()) {
      // The service said why it sends nothing (an indicator MISP has no attribute type for).
      for (const auto& note : notes->Take())
        delivery.lines.push_back("sends nothing: " + note.Text());
      delivery.sent = json::Map{{"requests", json::List{}}};
      return delivery;
    }
    delivery.lines.insert(delivery.lines.begin(), fmt::format("assuming {}", assumes));
    delivery.sent = json::Map{{"assumes", std::string(assumes)}, {"requests", std::move(requests)}};
    return delivery;
  }

 private:
  service::MISPServiceOptions options_;
};

}  // namespace

std::unique_ptr<SinkPreview> NewMISPPreview(const components::MispSinkCfg& sink) {
  return std::make_unique<MISPPreview>(components::MISPServiceOptionsOf(sink));
}

}  // namespace agent::ctl
