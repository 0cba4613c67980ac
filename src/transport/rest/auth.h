#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "config/shared_records.h"

namespace agent::rest {

/// One request header.
struct Header {
  std::string name;
  std::string value;
};

/// The header that carries `credentials` on every request, nothing for NoAuth; or the
/// credential error (ErrInvalidBasicAuth, ErrInvalidHeaderAuth, ErrInvalidToken).
Result<std::optional<Header>> SetAuth(const config::Credentials& credentials);

/// A header name in canonical capitalisation ("x-api-key" gives "X-Api-Key"); names holding
/// characters not allowed in a header name are returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace agent::rest
