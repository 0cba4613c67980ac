#pragma once

// Raw exchanges with the emulated products (NAD, CyberTrace) over loopback, and what each
// product logged of them.

#include <string>
#include <vector>

#include "sandbox_fixture.h"

namespace agent::sandbox::testing {

/// One answer as a client sees it.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string location;
  std::string body;

  /// The body parsed; null when it is not JSON.
  json::Value Json() const {
    Result<json::Value> parsed = json::Parse(body);
    return parsed ? *parsed : json::Value();
  }
};

/// An exchange as a product logged it.
struct Logged {
  std::string method;
  std::string path;
  int status = 0;
  std::string body;
  friend bool operator==(const Logged&, const Logged&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Logged& e) {
  return out << e.method << " " << e.path << " -> " << e.status << " " << e.body;
}

class ProductTest : public SandboxTest {
 protected:
  /// Sends `method target` with `body` as JSON (none when empty).
  Answer Send(const std::string& method, const std::string& target, const std::string& body = "",
              const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = headers;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const httplib::Result res = client_->send(req);
    if (!res) {
      ADD_FAILURE() << method << " " << target << ": " << httplib::to_string(res.error());
      return {};
    }
    return Answer{res->status, res->get_header_value("Content-Type"),
                  res->get_header_value("Location"), res->body};
  }

  /// What `product` ("nad", "cybertrace") logged, oldest first.
  std::vector<Logged> Exchanges(const std::string& product) {
    std::vector<Logged> out;
    const json::Value log = Control("GET", "/_control/" + product + "/exchanges");
    for (const json::Value& e : Items(*log.Find("exchanges"))) {
      out.push_back(Logged{Text(e, "method"), Text(e, "path"),
                           static_cast<int>(Number(e, "status")), Text(e, "body")});
    }
    return out;
  }
};

/// The texts of a JSON list.
inline std::vector<std::string> Texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const json::Value& v : Items(list)) out.push_back(v.IsString() ? *v.AsString() : "?");
  return out;
}

}  // namespace agent::sandbox::testing
