#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.h"
#include "transport/rest/auth.h"

namespace agent::rest {

/// One request of an API method: the verb, the path below the client's base address, and what
/// goes with it.
struct Request {
  std::string method = "GET";
  /// Begins with "/"; appended to the base address.
  std::string path;
  /// Sent in this order, each key and value percent-encoded.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<Header> headers;
  std::optional<std::string> body;
  /// Sent as "Content-Type" with a body; a JSON body defaults it to "application/json".
  std::string content_type;

  /// Sets an already encoded JSON body.
  void SetJSONBody(std::string encoded);
  /// Encodes `value` as the JSON body.
  void SetJSONBody(const json::Value& value);
};

/// The request as it went out, for dumps. Values of credential headers are never kept here.
struct SentRequest {
  std::string method;
  /// Path and query as on the request line.
  std::string target;
  std::string host;
  std::vector<Header> headers;
  std::string body;
};

/// A received response with the request that produced it.
struct Response {
  std::string protocol = "HTTP/1.1";
  int status = 0;
  std::string reason;
  std::vector<Header> headers;
  std::string body;
  /// From sending the request to receiving the whole response, for the last attempt.
  std::chrono::nanoseconds time{0};
  SentRequest request;

  /// The first header of that name, compared without case; empty when absent.
  std::string_view HeaderValue(std::string_view name) const;
  /// The Content-Type without parameters, lower case ("application/json").
  std::string MediaType() const;
  /// True for "application/json" and any "+json" media type.
  bool IsJSON() const;
};

/// Header names compared without case, as HTTP does.
bool SameHeaderName(std::string_view a, std::string_view b);

}  // namespace agent::rest
