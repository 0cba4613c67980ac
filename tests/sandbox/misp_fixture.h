#pragma once

// An in-process sandbox spoken to as a MISP client speaks: JSON bodies, the key in the
// Authorization header.

#include <string>

#include "sandbox_fixture.h"

namespace agent::sandbox::testing {

class MispTest : public SandboxTest {
 protected:
  static constexpr const char* kKey = "misp-key-0123456789";

  void SetUp() override {
    SandboxOptions options = WithData(1, 1);
    options.credentials.header = Credentials::Header{"Authorization", kKey};
    StartSandbox(options);
  }

  /// Sends one request with the key and JSON headers; fails the test when nothing came back.
  httplib::Result Call(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& key = kKey) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.set_header("Accept", "application/json");
    if (!key.empty()) req.set_header("Authorization", key);
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    httplib::Result res = client_->send(req);
    if (!res) ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
    return res;
  }

  /// Calls, expects `status` and a JSON body, and returns the body parsed.
  json::Value CallJson(const std::string& method, const std::string& path,
                       const std::string& body = "", int status = 200) {
    const httplib::Result res = Call(method, path, body);
    if (!res) return {};
    EXPECT_EQ(res->status, status) << method << " " << path << ": " << res->body;
    Result<json::Value> parsed = json::Parse(res->body);
    EXPECT_TRUE(parsed) << method << " " << path << ": " << res->body;
    return parsed ? *parsed : json::Value();
  }

  /// Creates an event and returns its numeric id.
  std::string AddEvent(const std::string& uuid, const std::string& info = "indicator") {
    const json::Value answer = CallJson(
        "POST", "/events/add",
        R"({"id":"","uuid":")" + uuid + R"(","info":")" + info + R"(","threat_level_id":"1"})");
    return Member(answer, "Event", "id");
  }

  /// Creates (or finds) a tag and returns its id.
  std::string AddTag(const std::string& name) {
    return Member(CallJson("POST", "/tags/add", R"({"id":"","name":")" + name + R"("})"), "Tag",
                  "id");
  }

  /// The text at object[outer][inner].
  static std::string Member(const json::Value& object, std::string_view outer,
                            std::string_view inner) {
    const json::Value* v = object.Find(outer);
    return v != nullptr ? Text(*v, inner) : std::string();
  }

  json::Value Exchanges() { return Control("GET", "/_control/misp/exchanges"); }
  json::Value StoredEvent(const std::string& id) {
    return *Control("GET", "/_control/misp/events/" + id).Find("Event");
  }
};

inline const std::string kEventUuid = "3f1e8a52-7c1d-4b6e-9a0f-2d5c8b7e6a41";
inline const std::string kOtherUuid = "b2c4d6e8-1a3b-4c5d-8e9f-0a1b2c3d4e5f";

}  // namespace agent::sandbox::testing
