#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace agent::rest {

/// One request header.
struct Header {
  std::string name;
  std::string value;
};

/// Requests go without credentials.
struct NoAuthentication {};

/// HTTP basic authentication.
struct BasicAuthentication {
  std::string username;
  std::string password;
};

/// "Authorization: Bearer <token>", or "<scheme> <token>" when the text is "<scheme> <token>".
struct TokenAuthentication {
  std::string token;
};

/// One fixed header; "Authorization" when the name is empty.
struct HeaderAuthentication {
  std::string name;
  std::string value;
};

/// How a client authenticates its requests: exactly one of the four.
using Authentication =
    std::variant<NoAuthentication, BasicAuthentication, TokenAuthentication, HeaderAuthentication>;

/// The header that carries `authentication` on every request, nothing for NoAuthentication; or
/// the credential error (ErrInvalidBasicAuth, ErrInvalidHeaderAuth, ErrInvalidToken).
Result<std::optional<Header>> SetAuth(const Authentication& authentication);

/// A header name in canonical capitalisation ("x-api-key" gives "X-Api-Key"); names holding
/// characters not allowed in a header name are returned unchanged.
std::string CanonicalHeaderName(std::string_view name);

}  // namespace agent::rest
