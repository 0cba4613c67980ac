#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "base/error.h"

namespace agent::sandbox {

/// The credentials the emulated platform accepts. With none configured every request passes;
/// otherwise a request passes when it carries any one of them.
struct Credentials {
  struct Basic {
    std::string user;
    std::string password;
  };
  struct Header {
    std::string name;  // "Authorization" when given empty
    std::string value;
  };
  std::optional<Basic> basic;
  /// A bearer token, or "Scheme token" for another scheme.
  std::optional<std::string> token;
  std::optional<Header> header;

  bool empty() const { return !basic && !token && !header; }
};

/// "user:pass" (the password may contain ':').
Result<Credentials::Basic> ParseBasic(std::string_view text);
/// "Name:Value"; an empty name means "Authorization".
Result<Credentials::Header> ParseHeader(std::string_view text);

bool Authorized(const Credentials& credentials, const httplib::Request& req);

}  // namespace agent::sandbox
