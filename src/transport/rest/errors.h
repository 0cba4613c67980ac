#pragma once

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

}  // namespace agent::rest
