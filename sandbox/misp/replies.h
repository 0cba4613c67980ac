#pragma once

#include <string_view>

#include <httplib.h>

#include "json/value.h"
#include "sandbox/exchange_log.h"
#include "sandbox/gateway.h"

namespace agent::sandbox::misp {

/// MISP's answers and refusals, shaped as its REST layer shapes them.

/// A JSON answer.
void ReplyJson(httplib::Response& res, const json::Value& body, int status = 200);

/// An exception as MISP's REST layer renders it: {"name": m, "message": m, "url": path}.
void ReplyException(httplib::Response& res, int status, std::string_view message,
                    std::string_view url);

/// A refused save: 403 {"saved": false, "name": "Could not <what>", "message": the same,
/// "url": url, "errors": errors}.
void ReplySaveFailure(httplib::Response& res, std::string_view what, std::string_view url,
                      json::Value errors);

/// The text of "Authentication failed. ..." that MISP answers a missing or wrong key with.
extern const std::string_view kAuthenticationFailed;

/// How the gateway words MISP's failures: 403 for a refused key, CakePHP's exception body for
/// injected statuses; every exchange is recorded in `exchanges`.
ApiProfile Profile(ExchangeLog& exchanges);

}  // namespace agent::sandbox::misp
