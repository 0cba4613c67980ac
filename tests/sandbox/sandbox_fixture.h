#pragma once

// An in-process sandbox on a free loopback port and a plain HTTP client for it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "sandbox/server.h"

namespace agent::sandbox::testing {

class SandboxTest : public ::testing::Test {
 protected:
  /// Starts a server with `options` (host and port are forced to loopback and any port).
  void StartSandbox(SandboxOptions options = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    sandbox_ = std::make_unique<Sandbox>(std::move(options));
    const Result<int> port = sandbox_->Start();
    ASSERT_TRUE(port) << port.error().message();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    client_->set_read_timeout(10, 0);
  }

  static SandboxOptions WithData(std::uint32_t indicators, std::uint32_t domains = 10,
                                 std::uint64_t seed = 7) {
    SandboxOptions options;
    options.data = DatasetOptions{seed, indicators, domains};
    return options;
  }

  httplib::Result Get(const std::string& target, const httplib::Headers& headers = {}) {
    return client_->Get(target, headers);
  }

  /// GETs `target`, expects `status` and a JSON body, and returns the body parsed.
  json::Value GetJson(const std::string& target, int status = 200,
                      const httplib::Headers& headers = {}) {
    const httplib::Result res = Get(target, headers);
    if (!res) {
      ADD_FAILURE() << target << ": " << httplib::to_string(res.error());
      return {};
    }
    EXPECT_EQ(res->status, status) << target << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << target;
    Result<json::Value> body = json::Parse(res->body);
    if (!body) {
      ADD_FAILURE() << target << ": " << body.error().message() << ": " << res->body;
      return {};
    }
    return *body;
  }

  /// Sends a control request with a JSON body and returns the parsed answer.
  json::Value Control(const std::string& method, const std::string& path,
                      const std::string& body = "", int status = 200) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const httplib::Result res = client_->send(req);
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
      return {};
    }
    EXPECT_EQ(res->status, status) << method << " " << path << ": " << res->body;
    Result<json::Value> parsed = json::Parse(res->body);
    EXPECT_TRUE(parsed) << res->body;
    return parsed ? *parsed : json::Value();
  }

  std::unique_ptr<Sandbox> sandbox_;
  std::unique_ptr<httplib::Client> client_;
};

inline std::string Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsString() ? *v->AsString() : std::string();
}

inline double Number(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsNumber() ? *v->AsNumber() : -1;
}

/// The elements of a JSON array (none for any other value).
inline const json::List& Items(const json::Value& page) {
  static const json::List kEmpty;
  return page.IsList() ? *page.AsList() : kEmpty;
}
// A temporary would die before a range-for over its elements runs.
const json::List& Items(const json::Value&& page) = delete;

/// The number of elements of a JSON array (0 for any other value).
inline std::size_t Length(const json::Value& page) {
  return page.IsList() ? page.AsList()->size() : 0;
}

}  // namespace agent::sandbox::testing
