#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/misp.h"
#include "transport/rest/options.h"

namespace agent::rest {

/// The API label of MISP in logs, metrics and dump file names.
inline constexpr std::string_view kMISPAPILabel = "misp_api";

// Answers that are outcomes the caller acts on rather than failures. They are returned as these
// errors, recognised by identity with Error::Is, without an error log, count or dump.

/// "misp event not found": the event to edit does not exist (404).
const Error& ErrMISPEventNotFound();
/// "misp event already exists": MISP refused to add an event whose UUID it already holds (a 404
/// that says so, with the event's address in its Location header).
const Error& ErrMISPEventAlreadyExists();
/// "misp attribute not found": the attribute to edit or delete does not exist (404).
const Error& ErrMISPAttributeNotFound();
/// "misp sightings not found": no sighting list for that event (404).
const Error& ErrMISPSightingsNotFound();
/// "misp attribute already exists": MISP refused an attribute because the event has a similar
/// one (403 whose "errors" "value" holds MISP's duplicate text).
const Error& ErrMISPAttributeAlreadyExists();

/// The agent's link to one MISP server: events, attributes, tags and sightings, one HTTP exchange
/// per operation. Every operation is traced, timed on success and, when the answer is not one of
/// the outcomes above, logged, counted and dumped on failure. Safe for concurrent operations once
/// Init has returned.
///
/// Identifiers go into request paths, so each must be a UUID or MISP's decimal number; any
/// other text (empty, "..", "a/b") fails the operation before anything is sent. Operations that
/// MISP answers with a record fail when the answer does not hold it.
class MISPAPI {
 public:
  virtual ~MISPAPI() = default;

  /// Attaches the tag to the event. `event_id` is MISP's number of the event: MISP reads the
  /// event of this endpoint by number only. An answer that reports the tag as not attached
  /// fails, unless it was attached already.
  virtual Status AttachTagToEvent(const Context& ctx, std::string_view event_id,
                                  std::string_view tag_id) = 0;
  /// Adds the attribute to the event `attribute.EventID` and replaces it with MISP's copy.
  virtual Status CreateAttribute(const Context& ctx, domain::MISPAttribute& attribute) = 0;
  /// Adds the event and replaces it with MISP's copy (which carries its number and its tags).
  virtual Status CreateEvent(const Context& ctx, domain::MISPEvent& event) = 0;
  /// Adds a false-positive sighting (type "1") to the attribute `id`.
  virtual Status CreateSighting(const Context& ctx, std::string_view id) = 0;
  /// Creates the tag, or finds it by its exact name, and replaces it with MISP's copy.
  virtual Status CreateTag(const Context& ctx, domain::MISPTag& tag) = 0;
  /// Deletes the attribute (MISP keeps it, marked deleted).
  virtual Status DeleteAttribute(const Context& ctx, std::string_view attribute_id) = 0;
  /// Detaches the tag from the event, `event_id` being MISP's number of the event; an answer
  /// without "success" fails with the answer's "errors" text.
  virtual Status DetachTagFromEvent(const Context& ctx, std::string_view event_id,
                                    std::string_view tag_id) = 0;
  /// The live attributes of the event with MISP's number `event_id`.
  virtual Result<std::vector<domain::MISPAttribute>> GetAttributes(const Context& ctx,
                                                                   std::string_view event_id) = 0;
  /// The sightings of the event with MISP's number `id`.
  virtual Result<std::vector<domain::MISPSighting>> GetSightings(const Context& ctx,
                                                                 std::string_view id) = 0;
  /// Builds a new HTTP client from `client`, replacing the one held; on failure the client
  /// keeps what it had. Not safe to call while operations run.
  virtual Status Init(const ClientOptions& client) = 0;
  /// Edits the attribute `attribute.UUID` and replaces it with MISP's copy.
  virtual Status UpdateAttribute(const Context& ctx, domain::MISPAttribute& attribute) = 0;
  /// Edits the event `event.UUID` and replaces it with MISP's copy.
  virtual Status UpdateEvent(const Context& ctx, domain::MISPEvent& event) = 0;
};

/// A client without an HTTP client: every operation fails with "api not initialized" until
/// Init succeeds.
std::shared_ptr<MISPAPI> NewMISPAPI();

}  // namespace agent::rest
