#pragma once

#include <string>

#include "base/error.h"

// Fixed errors of the HTTP client, recognised by identity with Error::Is.
namespace agent::rest {

/// "invalid api address": the server address is empty.
const Error& ErrInvalidAddress();
/// "invalid basic auth": basic credentials with an empty user name or password.
const Error& ErrInvalidBasicAuth();
/// "invalid header auth": header credentials with an empty value.
const Error& ErrInvalidHeaderAuth();
/// "invalid token": a token that is not "<token>" or "<scheme> <token>".
const Error& ErrInvalidToken();
/// "api not initialized": an API method called before its client was created.
const Error& ErrNotInitialized();

/// An answer with a status below 400 that an API method cannot use: a redirect (redirects are
/// never followed), a status that is not final, or a success without the JSON body the method
/// decodes. Recognised by kind with Error::As.
struct UnexpectedAnswer {
  int status = 0;
  std::string text;
  std::string Error() const { return text; }
};

}  // namespace agent::rest
