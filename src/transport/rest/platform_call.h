#pragma once

#include <source_location>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "transport/rest/api_error.h"
#include "transport/rest/call.h"
#include "transport/rest/client.h"
#include "transport/rest/message.h"

namespace agent::rest {

/// Calls a method of the platform's feeds or domains API: `decode` turns the 2xx body into the
/// method's result, and a failed answer becomes its PlatformError. The trace event is named
/// after the calling method, as with Call.
template <class T>
Result<T> CallPlatform(const Context& ctx, const Client* client, Labels labels,
                       const Request& request, Result<T> (*decode)(std::string_view body),
                       std::source_location location = std::source_location::current()) {
  T result;
  const Decoders decoders{
      .decode = [&result, decode](const Response& response) -> Status {
        AGENT_TRY_ASSIGN(result, decode(response.body));
        return {};
      },
      .error = PlatformError,
  };
  AGENT_TRY(Call(ctx, client, labels, request, decoders, location));
  return result;
}

}  // namespace agent::rest
