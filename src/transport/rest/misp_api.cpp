/*
 * Carries out the operations on a MISP server, describing each as an Exchange: a request, an
 * optional reader for the answer and an optional test for expected outcomes. Operations that
 * address an existing record check its identifier first, then hand the Exchange to Run, which
 * parses the JSON answer and passes it to the reader. Readers store their results straight into
 * the caller's objects or the operation's locals, which works because Run returns before those go
 * away. The HTTP client is the one piece of state held between calls.
 */
#include "transport/rest/misp_api.h"

#include <cctype>
#include <functional>
#include <source_location>

#include "json/json.h"
#include "tools/log/logger.h"
#include "transport/rest/call.h"
#include "transport/rest/client.h"
#include "transport/rest/misp_json.h"
#include "transport/rest/misp_requests.h"
#include "transport/rest/options.h"
#include "transport/rest/status_text.h"

namespace agent::rest {

// A function-local static gives each error one object for the life of the program. Comparison by
// identity needs that, and so does On, which keeps a reference to the error it is given.
#define AGENT_MISP_SENTINEL(function, text) \
  const Error& function() {                 \
    static const Error err(text);           \
    return err;                             \
  }

AGENT_MISP_SENTINEL(ErrMISPEventNotFound, "misp event not found")
AGENT_MISP_SENTINEL(ErrMISPEventAlreadyExists, "misp event already exists")
AGENT_MISP_SENTINEL(ErrMISPAttributeNotFound, "misp attribute not found")
AGENT_MISP_SENTINEL(ErrMISPSightingsNotFound, "misp sightings not found")
AGENT_MISP_SENTINEL(ErrMISPAttributeAlreadyExists, "misp attribute already exists")

#undef AGENT_MISP_SENTINEL

namespace {

using domain::MISPAttribute;
using domain::MISPEvent;
using domain::MISPSighting;
using domain::MISPTag;

/// How MISP says that an event with the posted UUID exists already.
constexpr std::string_view kEventExists = "Event already exists";
/// What MISP answers when the tag to attach is attached already.
constexpr std::string_view kTagAttachedAlready = "Tag is already attached to this event.";

/// The MISPError of a failed answer; one whose texts are all empty (no JSON body, or a body
/// without "message", "url" and "name") reads as the status line.
domain::MISPError MISPErrorOf(const Response& response) {
  domain::MISPError error;
  if (response.IsJSON()) {
    // A body that does not parse or decode is no error of its own here: `error` simply stays empty
    // and the status line below takes over.
    if (auto parsed = json::Parse(response.body)) {
      if (auto decoded = DecodeMISPError(*parsed)) error = *std::move(decoded);
    }
  }
  // Status 502 with reason "Bad Gateway" reads as "502 Bad Gateway". The reason phrase may be
  // empty in a response, and StatusText then supplies the words.
  if (error.Error().empty()) {
    const std::string_view reason =
        response.reason.empty() ? StatusText(response.status) : std::string_view(response.reason);
    error.Message = fmt::format("{} {}", response.status, reason);
  }
  return error;
}

Error MISPFailure(const Response& response) { return Error::From(MISPErrorOf(response)); }

/// Classifies one status as an expected outcome.
std::function<std::optional<Error>(const Response&)> On(int status, const Error& outcome) {
  // `outcome` is captured by reference, so it must outlive the returned function. The callers pass
  // the static errors above; a temporary would dangle as soon as On returned.
  return [status, &outcome](const Response& response) -> std::optional<Error> {
    if (response.status == status) return outcome;
    return std::nullopt;
  };
}

// The status alone is not enough: a 404 with any other text yields nullopt and remains an ordinary
// failure. The text is matched as a prefix, so whatever follows the phrase does not matter, and it
// may stand in either the message or the name.
std::optional<Error> EventExists(const Response& response) {
  if (response.status != 404) return std::nullopt;
  const domain::MISPError error = MISPErrorOf(response);
  if (error.Message.starts_with(kEventExists) || error.Name.starts_with(kEventExists)) {
    return ErrMISPEventAlreadyExists();
  }
  return std::nullopt;
}

std::optional<Error> DuplicateAttribute(const Response& response) {
  // The status is tested first, so the body is parsed only for a 403. A 403 for another reason,
  // such as missing permission, stays a failure.
  if (response.status == 403 && MISPErrorOf(response).IsDuplicateAttribute()) {
    return ErrMISPAttributeAlreadyExists();
  }
  return std::nullopt;
}

// Accepts the 8-4-4-4-12 layout: 32 hex digits in either case and dashes at exactly the indexes 8,
// 13, 18 and 23. A dash elsewhere is rejected too. The version and variant digits are not
// examined.
bool IsUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// Checks digits and length only, with no conversion to an integer, so nothing can overflow. "007"
// passes; "-1", "+1", " 1" and empty text do not.
bool IsNumber(std::string_view text) {
  return !text.empty() && text.size() <= 20 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Success when `id` may stand in a request path; anything else would reach another endpoint.
Status CheckPathID(std::string_view id) {
  if (IsUUID(id) || IsNumber(id)) return {};
  return Err(Errorf("invalid misp identifier '{}'", id));
}

/// The member `key` of a decoded answer, or the error of an answer without it.
Result<const json::Value*> Member(const json::Value& answer, std::string_view key) {
  const json::Value* member = answer.Find(key);
  // A member that is present but null counts as missing, so callers get a pointer to a real value.
  // It points into `answer` and must not be used after `answer` is gone.
  if (member == nullptr || member->IsNull()) {
    return Err(Errorf("misp answer without \"{}\"", key));
  }
  return member;
}

/// The "saved", "success" and "errors" of a tagging answer, which MISP sends with status 200
/// whatever the outcome.
struct TaggingAnswer {
  bool saved = false;
  std::string success;
  std::string errors;
};

Result<TaggingAnswer> DecodeTagging(const json::Value& answer) {
  if (!answer.IsMap()) return Err(Error("decode misp tagging answer: not an object"));
  TaggingAnswer out;
  // A member of an unexpected type is ignored and keeps its default, so "saved" sent as the text
  // "true" still reads as false.
  if (const json::Value* saved = answer.Find("saved"); saved && saved->IsBool()) {
    out.saved = *saved->AsBool();
  }
  if (const json::Value* success = answer.Find("success"); success && success->IsString()) {
    out.success = *success->AsString();
  }
  if (const json::Value* errors = answer.Find("errors"); errors && !errors->IsNull()) {
    // Errors sent as a list or an object are kept as their JSON text, so the detail still reaches
    // the error message.
    out.errors = errors->IsString() ? *errors->AsString() : json::Encode(*errors);
  }
  return out;
}

/// What one operation sends and how it reads the answer.
struct Exchange {
  // The operation's label, which Run puts into Labels; the HTTP verb is `request.method`.
  std::string_view method;
  Request request;
  /// Reads a 2xx JSON answer; its error fails the operation.
  std::function<Status(const json::Value&)> read;
  /// The operation's expected outcomes.
  std::function<std::optional<Error>(const Response&)> expected;
};

class MISPAPIClient final : public MISPAPI {
 public:
  Status Init(const ClientOptions& client) override {
    AGENT_TRY_ASSIGN(client_, NewClient(client));
    return {};
  }

  Status CreateEvent(const Context& ctx, MISPEvent& event) override {
    return Run(ctx, {.method = "create_misp_event",
                     .request = MISPCreateEventRequest(event),
                     .read = Wrapped("Event", event, DecodeMISPEvent),
                     .expected = EventExists});
  }

  // Here every 404 means that the event is missing, whatever its text, whereas CreateEvent has to
  // read the text of a 404 to recognise an event that exists already.
  Status UpdateEvent(const Context& ctx, MISPEvent& event) override {
    AGENT_TRY(CheckPathID(event.UUID));
    return Run(ctx, {.method = "update_misp_event",
                     .request = MISPUpdateEventRequest(event),
                     .read = Wrapped("Event", event, DecodeMISPEvent),
                     .expected = On(404, ErrMISPEventNotFound())});
  }

  Status AttachTagToEvent(const Context& ctx, std::string_view event_id,
                          std::string_view tag_id) override {
    AGENT_TRY(CheckPathID(event_id));
    AGENT_TRY(CheckPathID(tag_id));
    return Run(ctx, {.method = "attach_tag_misp_event",
                     .request = MISPAttachTagRequest(event_id, tag_id),
                     .read = [](const json::Value& answer) -> Status {
                       AGENT_TRY_ASSIGN(const TaggingAnswer tagging, DecodeTagging(answer));
                       // The outcome is judged here and not through `expected`, because the status
                       // is 200 either way. Any one of the three signs is enough: "saved" false
                       // with the already-attached text in "errors" succeeds, so attaching a tag
                       // twice does no harm. That text must match exactly.
                       if (tagging.saved || !tagging.success.empty() ||
                           tagging.errors == kTagAttachedAlready) {
                         return {};
                       }
                       // The fallback text keeps the error from being blank when the answer gives
                       // no reason.
                       return Err(tagging.errors.empty() ? Error("misp tag not attached")
                                                         : Error(tagging.errors));
                     }});
  }

  Status DetachTagFromEvent(const Context& ctx, std::string_view event_id,
                            std::string_view tag_id) override {
    AGENT_TRY(CheckPathID(event_id));
    AGENT_TRY(CheckPathID(tag_id));
    return Run(ctx, {.method = "detach_tag_misp_event",
                     .request = MISPDetachTagRequest(event_id, tag_id),
                     .read = [](const json::Value& answer) -> Status {
                       AGENT_TRY_ASSIGN(const TaggingAnswer tagging, DecodeTagging(answer));
                       // A true "saved" is not enough here, unlike when attaching: only a
                       // non-empty "success" counts.
                       if (tagging.success.empty()) return Err(Error(tagging.errors));
                       return {};
                     }});
  }

  Status CreateAttribute(const Context& ctx, MISPAttribute& attribute) override {
    // The new attribute is addressed by its event, so the event's identifier is the one checked
    // and the attribute's own UUID is not.
    AGENT_TRY(CheckPathID(attribute.EventID));
    return Run(ctx, {.method = "create_misp_attribute",
                     .request = MISPCreateAttributeRequest(attribute),
                     .read = Wrapped("Attribute", attribute, DecodeMISPAttribute),
                     .expected = DuplicateAttribute});
  }

  Status UpdateAttribute(const Context& ctx, MISPAttribute& attribute) override {
    AGENT_TRY(CheckPathID(attribute.UUID));
    return Run(ctx, {.method = "update_misp_attribute",
                     .request = MISPUpdateAttributeRequest(attribute),
                     .read = Wrapped("Attribute", attribute, DecodeMISPAttribute),
                     .expected = On(404, ErrMISPAttributeNotFound())});
  }

  Status DeleteAttribute(const Context& ctx, std::string_view attribute_id) override {
    AGENT_TRY(CheckPathID(attribute_id));
    // There is no reader because nothing in the answer is needed. Run still parses the body, so a
    // successful status with malformed JSON fails the operation.
    return Run(ctx, {.method = "delete_misp_attribute",
                     .request = MISPDeleteAttributeRequest(attribute_id),
                     .expected = On(404, ErrMISPAttributeNotFound())});
  }

  Result<std::vector<MISPAttribute>> GetAttributes(const Context& ctx,
                                                   std::string_view event_id) override {
    // An empty "eventid" would search every event's attributes.
    AGENT_TRY(CheckPathID(event_id));
    // Filled by the reader through a reference. If any item fails to decode, AGENT_TRY returns the
    // error and the items gathered so far are discarded with this local.
    std::vector<MISPAttribute> attributes;
    AGENT_TRY(Run(ctx, {.method = "get_misp_attributes",
                        .request = MISPGetAttributesRequest(event_id),
                        .read = [&attributes](const json::Value& answer) -> Status {
                          AGENT_TRY_ASSIGN(const json::Value* response, Member(answer, "response"));
                          // MISP encodes an empty result as an empty list.
                          if (response->IsList() && response->AsList()->empty()) return {};
                          const json::Value* list = response->Find("Attribute");
                          // An object without attributes is a valid empty result: {"response":{}}
                          // and {"response":[]} both give an empty vector, while an answer with no
                          // "response" at all is an error.
                          if (list == nullptr || list->IsNull()) return {};
                          if (!list->IsList()) {
                            return Err(
                                Error("decode misp attributes: \"Attribute\" is not a list"));
                          }
                          for (const json::Value& item : *list->AsList()) {
                            AGENT_TRY_ASSIGN(auto attribute, DecodeMISPAttribute(item));
                            attributes.push_back(std::move(attribute));
                          }
                          return {};
                        }}));
    return attributes;
  }

  Status CreateTag(const Context& ctx, MISPTag& tag) override {
    // With `expected` left empty, no status is singled out as an expected outcome for this
    // operation.
    return Run(ctx, {.method = "create_misp_tag",
                     .request = MISPCreateTagRequest(tag),
                     .read = Wrapped("Tag", tag, DecodeMISPTag)});
  }

  Status CreateSighting(const Context& ctx, std::string_view id) override {
    AGENT_TRY(CheckPathID(id));
    return Run(ctx, {.method = "create_misp_sighting",
                     .request = MISPCreateSightingRequest(id),
                     .read = [](const json::Value& answer) -> Status {
                       // Decoded only to prove that the answer holds a sighting; the value itself
                       // is dropped.
                       AGENT_TRY(DecodeMISPSighting(answer));
                       return {};
                     }});
  }

  Result<std::vector<MISPSighting>> GetSightings(const Context& ctx, std::string_view id) override {
    AGENT_TRY(CheckPathID(id));
    std::vector<MISPSighting> sightings;
    AGENT_TRY(Run(ctx, {.method = "get_misp_sighting",
                        .request = MISPGetSightingsRequest(id),
                        .read = [&sightings](const json::Value& answer) -> Status {
                          // Sightings arrive as a bare list, not under a key as attributes do. An
                          // empty list succeeds with an empty vector, which callers can tell apart
                          // from the 404 outcome below.
                          if (!answer.IsList()) {
                            return Err(Error("decode misp sightings: not a list"));
                          }
                          for (const json::Value& item : *answer.AsList()) {
                            AGENT_TRY_ASSIGN(auto sighting, DecodeMISPSighting(item));
                            sightings.push_back(std::move(sighting));
                          }
                          return {};
                        },
                        .expected = On(404, ErrMISPSightingsNotFound())}));
    return sightings;
  }

 private:
  /// Reads the record under `key` into `out`, replacing it whole; `out` stays as sent when the
  /// answer does not hold a usable record.
  template <class T>
  static std::function<Status(const json::Value&)> Wrapped(
      std::string_view key, T& out, Result<T> (*decode)(const json::Value&)) {
    // The function keeps `key` as a view and `out` as a reference, so both must last until Run
    // returns; the callers pass string literals and their own parameters. `out` is assigned only
    // after both the lookup and the decoding have succeeded.
    return [key, &out, decode](const json::Value& answer) -> Status {
      AGENT_TRY_ASSIGN(const json::Value* member, Member(answer, key));
      AGENT_TRY_ASSIGN(out, decode(*member));
      return {};
    };
  }

  // The default argument for `location` is evaluated where Run is called, so it names the
  // operation and not this function. `exchange` may be a temporary: it lives until the calling
  // expression ends, which covers the whole Call.
  Status Run(const Context& ctx, const Exchange& exchange,
             std::source_location location = std::source_location::current()) const {
    // Every MISP answer is JSON: the HTTP layer fails any other 2xx and every redirect before
    // decoding.
    const Decoders decoders{
        .decode = [&](const Response& response) -> Status {
          // The parsed tree lives only for this lambda, so a reader has to copy out what it wants
          // to keep.
          AGENT_TRY_ASSIGN(const json::Value answer, json::Parse(response.body));
          // Calling an empty std::function throws std::bad_function_call, so an exchange without a
          // reader succeeds once its JSON has parsed.
          return exchange.read ? exchange.read(answer) : Status();
        },
        .error = MISPFailure,
        .expected = exchange.expected,
    };
    const Labels labels{kMISPAPILabel, exchange.method};
    // The value Call returns is not used, because the reader has already stored the result.
    AGENT_TRY(Call(ctx, client_.get(), labels, exchange.request, decoders, location));
    return {};
  }

  // Null until Init succeeds. Run passes the raw pointer without taking a share, so replacing the
  // client during an operation could destroy the one in use.
  std::shared_ptr<Client> client_;
};

}  // namespace

std::shared_ptr<MISPAPI> NewMISPAPI() { return std::make_shared<MISPAPIClient>(); }

}  // namespace agent::rest
