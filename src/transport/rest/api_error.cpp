/*
 * Turns a failed answer into an error, preferring the record in its JSON body over the bare status
 * code. Decode yields nothing for a body without a usable status or message, and that empty result
 * sends PlatformError to the reason phrase.
 */
#include "transport/rest/api_error.h"

#include <cmath>
#include <optional>

#include "domain/errors.h"
#include "json/json.h"
#include "transport/rest/status_text.h"

namespace agent::rest {
namespace {

/// The APIError of a JSON body that is an object with a numeric status or a text message.
std::optional<domain::APIError> Decode(const Response& response) {
  if (!response.IsJSON()) return std::nullopt;
  auto parsed = json::Parse(response.body);
  if (!parsed || !parsed->IsMap()) return std::nullopt;
  const json::Value* status = parsed->Find("status");
  const json::Value* message = parsed->Find("message");
  const bool has_status = status != nullptr && status->IsNumber();
  const bool has_message = message != nullptr && message->IsString();
  // Either field is enough; a missing one keeps its default and is not filled in from the
  // response.
  if (!has_status && !has_message) return std::nullopt;

  domain::APIError error;
  // Rounds to the nearest integer, so 403.9999 gives 404 where a plain cast would give 403.
  if (has_status) error.Status = static_cast<std::int64_t>(std::llround(*status->AsNumber()));
  if (has_message) error.Message = *message->AsString();
  if (const auto* description = parsed->Find("description");
      description && description->IsString()) {
    error.Description = *description->AsString();
  }
  if (const auto* params = parsed->Find("params"); params && params->IsMap()) {
    for (const auto& entry : *params->AsMap()) {
      // Entries that are not text are skipped without rejecting the record.
      if (entry.value.IsString()) error.Params[entry.key] = *entry.value.AsString();
    }
  }
  return error;
}

}  // namespace

Error PlatformError(const Response& response) {
  if (auto decoded = Decode(response)) return Error::From(*std::move(decoded));
  return Error::From(domain::APIError{.Status = response.status,
                                      .Message = std::string(StatusText(response.status))});
}

}  // namespace agent::rest
