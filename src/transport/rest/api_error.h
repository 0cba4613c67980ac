#pragma once

#include "base/error.h"
#include "transport/rest/message.h"

namespace agent::rest {

/// The error of a failed answer of the platform's feeds and domains APIs: the APIError decoded
/// from a JSON body ("status", "message", "description", "params"), or, when the body holds
/// none, one made of the status code and its standard reason phrase ("404 Not Found").
Error PlatformError(const Response& response);

}  // namespace agent::rest
