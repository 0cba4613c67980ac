/*
 * Builds the texts of the error records and answers what callers ask of them, without changing a
 * record; an empty list gives nothing and a missing key gives false.
 */
#include "domain/errors.h"

#include <algorithm>

namespace agent::domain {

std::string APIError::Error() const { return fmt::format("{} {}", Status, Message); }

std::string NADError::Error() const {
  if (Details.empty()) return fmt::format("{} {}", Code, Message);
  return fmt::format("{} {}: {}", Code, Message, Details);
}

std::string MISPError::Error() const {
  std::string text;
  // The order is fixed here: Message "a", empty URL and Name "b" give "a: b", and three empty
  // parts give an empty text.
  for (const std::string* part : {&Message, &URL, &Name}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ": ";
    text += *part;
  }
  return text;
}

bool MISPError::IsDuplicateAttribute() const {
  static constexpr std::string_view kDuplicate =
      "A similar attribute already exists for this event.";
  auto found = Errors.find("value");
  if (found == Errors.end()) return false;
  const auto& texts = found->second;
  // Only an entry under "value" equal to the whole sentence counts, final full stop included.
  return std::find(texts.begin(), texts.end(), kDuplicate) != texts.end();
}

std::string CTError::Error() const {
  if (Reason.empty()) return Status;
  return Status + ": " + Reason;
}

std::optional<agent::Error> CTErrors::First() const {
  // front() on an empty vector is undefined, so emptiness is tested first.
  if (empty()) return std::nullopt;
  return agent::Error::From(front());
}

std::optional<CTResponse> CTResponses::First() const {
  if (empty()) return std::nullopt;
  return front();
}

std::string IndicatorError::Error() const { return ID.String() + ": " + Message; }

std::string TypeAssertError::Error() const {
  return fmt::format("type assertion failed: expected {}, got {}", Expected, Received);
}

agent::Error ErrTypeAssert(std::string_view expected, std::string_view received) {
  return agent::Error::From(TypeAssertError{std::string(expected), std::string(received)});
}

}  // namespace agent::domain
