/*
 * Defines the HTTP client's fixed errors through one macro; each accessor hands out the same
 * function-local static object on every call, which recognising them by identity depends on.
 */
#include "transport/rest/errors.h"

namespace agent::rest {

#define AGENT_REST_SENTINEL(function, text) \
  const Error& function() {                 \
    static const Error err(text);           \
    return err;                             \
  }

AGENT_REST_SENTINEL(ErrInvalidAddress, "invalid api address")
AGENT_REST_SENTINEL(ErrInvalidBasicAuth, "invalid basic auth")
AGENT_REST_SENTINEL(ErrInvalidHeaderAuth, "invalid header auth")
AGENT_REST_SENTINEL(ErrInvalidToken, "invalid token")
AGENT_REST_SENTINEL(ErrNotInitialized, "api not initialized")

#undef AGENT_REST_SENTINEL

}  // namespace agent::rest
