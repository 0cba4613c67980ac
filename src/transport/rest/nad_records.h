#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "domain/nad.h"
#include "transport/rest/message.h"

// The JSON forms of NAD's records, as its reputation-list API reads and writes them.
namespace agent::rest {

/// {"color", "external_key", "name", "type"}, every key written.
std::string EncodeNADList(const domain::NADList& list);
/// [{"value": v}, ...].
std::string EncodeNADIndicators(const std::vector<domain::NADIndicator>& indicators);
/// ["v", ...].
std::string EncodeNADValues(const std::vector<std::string>& values);

/// A search page. Keys the records do not name are ignored and null leaves a member at its
/// default; a member of another kind fails the whole page. A JSON null gives nothing.
Result<std::optional<domain::NADLists>> DecodeNADLists(std::string_view body);

/// The error of a failed answer: the NADError of a JSON body that carries NAD's numeric "code",
/// or, when the body holds none, one made of the status and its reason phrase ("502 Bad
/// Gateway").
Error NADErrorOf(const Response& response);

}  // namespace agent::rest
