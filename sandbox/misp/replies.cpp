/*
 * Builds the JSON replies shared by the controllers, and the profile that gives failures raised
 * outside them the same MISP shape.
 */
#include "sandbox/misp/replies.h"

#include "json/json.h"
#include "sandbox/reply.h"

namespace agent::sandbox::misp {

const std::string_view kAuthenticationFailed =
    "Authentication failed. Please make sure you pass the API key of an API enabled user along "
    "in the Authorization header.";

void ReplyJson(httplib::Response& res, const json::Value& body, int status) {
  // The qualifier matters: an unqualified call would find this function again, and since text
  // converts to json::Value it would recurse.
  sandbox::ReplyJson(res, json::Encode(body), status);
}

void ReplyException(httplib::Response& res, int status, std::string_view message,
                    std::string_view url) {
  ReplyJson(res, json::Map{{"name", message}, {"message", message}, {"url", url}}, status);
}

void ReplySaveFailure(httplib::Response& res, std::string_view what, std::string_view url,
                      json::Value errors) {
  // `what` completes the sentence: "add Event" gives "Could not add Event". `errors` may be a map
  // by field or a single text.
  const std::string name = "Could not " + std::string(what);
  ReplyJson(res,
            json::Map{{"saved", false},
                      {"name", name},
                      {"message", name},
                      {"url", url},
                      {"errors", std::move(errors)}},
            403);
}

ApiProfile Profile(ExchangeLog& exchanges) {
  ApiProfile profile;
  // This must agree with the status tested in `failure`, or a refused key would lose its
  // authentication message.
  profile.unauthorized_status = 403;
  profile.failure = [](const httplib::Request& req, httplib::Response& res, int status) {
    if (status == 403) return ReplyException(res, status, kAuthenticationFailed, req.path);
    const std::string_view message =
        status == 500 ? std::string_view("An Internal Error Has Occurred.") : ReasonPhrase(status);
    ReplyException(res, status, message, req.path);
  };
  // The profile keeps a pointer, so the log must outlive it.
  profile.exchanges = &exchanges;
  return profile;
}

}  // namespace agent::sandbox::misp
