#pragma once

// What every product emulator of the tests is built on: the sandbox in-process on a free
// loopback port, and a client for its control requests. Tests that include an emulator link
// agent_sandbox.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/json.h"
#include "sandbox/server.h"

namespace agent::testing {

class SandboxEmulator {
 public:
  SandboxEmulator(const SandboxEmulator&) = delete;
  SandboxEmulator& operator=(const SandboxEmulator&) = delete;

  /// The base address of the emulated products' APIs.
  std::string Address() const { return sandbox_->url(); }
  /// The Kafka broker's "HOST:PORT"; empty in a build that cannot run it (ThreadSanitizer).
  std::string KafkaBootstrap() const { return sandbox_->kafka_bootstrap(); }

  /// A control request with a JSON body (none when empty), and its answer parsed; null when it
  /// is not JSON. The answer must have `status`; -1 takes any.
  json::Value Control(const std::string& method, const std::string& path,
                      const std::string& body = "", int status = 200) const {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    if (!body.empty()) req.set_header("Content-Type", "application/json");
    const httplib::Result res = control_->send(req);
    if (!res) {
      ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
      return {};
    }
    if (status >= 0) {
      EXPECT_EQ(res->status, status) << method << " " << path << ": " << res->body;
    }
    Result<json::Value> parsed = json::Parse(res->body);
    return parsed ? *parsed : json::Value();
  }

  /// The text under `key` of an object; empty when absent or not a text.
  static std::string Text(const json::Value& object, std::string_view key) {
    const json::Value* v = object.Find(key);
    return v != nullptr && v->IsString() ? *v->AsString() : std::string();
  }

 protected:
  /// The options of an emulator of one remote product, which takes `credentials`.
  static sandbox::SandboxOptions ProductOptions(sandbox::Credentials credentials) {
    sandbox::SandboxOptions options;
    options.data = sandbox::DatasetOptions{1, 10, 10};
    options.credentials = std::move(credentials);
    return options;
  }

  /// Starts the sandbox; throws when it cannot.
  explicit SandboxEmulator(sandbox::SandboxOptions options)
      : sandbox_(std::make_unique<sandbox::Sandbox>(std::move(options))) {
    const Result<int> port = sandbox_->Start();
    if (!port) throw std::runtime_error(port.error().message());
    control_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
    control_->set_read_timeout(10, 0);
  }
  ~SandboxEmulator() = default;

 private:
  std::unique_ptr<sandbox::Sandbox> sandbox_;
  std::unique_ptr<httplib::Client> control_;
};

}  // namespace agent::testing
