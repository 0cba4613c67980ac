/*
 * Builds the platform's JSON answers and writes them into a response. An error passes from
 * ReplyApiError through ApiErrorBody, which takes its message from ReasonPhrase, to ReplyJson, so
 * the status in the body matches the HTTP status.
 */
#include "sandbox/reply.h"

#include "json/json.h"

namespace agent::sandbox {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      // Keeps the message non-empty for codes without a case: 418 gives "Error". The returned
      // views point at string literals, so they stay valid for the whole run.
      return "Error";
  }
}

std::string ApiErrorBody(int status, std::string_view description) {
  json::Map body{{"status", status}, {"message", ReasonPhrase(status)}};
  if (!description.empty()) body.Set("description", description);
  return json::Encode(body);
}

void ReplyJson(httplib::Response& res, std::string body, int status) {
  res.status = status;
  // Assigning replaces a body the response already held.
  res.body = std::move(body);
  res.set_header("Content-Type", "application/json");
}

void ReplyApiError(httplib::Response& res, int status, std::string_view description) {
  ReplyJson(res, ApiErrorBody(status, description), status);
}

}  // namespace agent::sandbox
