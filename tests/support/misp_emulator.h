#pragma once

// The sandbox's MISP emulator in-process on a free loopback port, with what a test of a MISP
// client needs of its control endpoint: the exchanges in order, the stored events, fault rules.
// Link agent_sandbox.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/shared_records.h"
#include "json/json.h"
#include "sandbox/server.h"
#include "support/emulator.h"
#include "transport/rest/options.h"

namespace agent::testing {

/// One exchange as the emulator recorded it.
struct MispExchange {
  std::string method;
  std::string path;
  int status = 0;
  std::string body;

  friend bool operator==(const MispExchange&, const MispExchange&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const MispExchange& e) {
  return out << e.method << " " << e.path << " -> " << e.status;
}

class MispEmulator : public SandboxEmulator {
 public:
  static constexpr const char* kKey = "misp-key-4f2a9c81d7e3";

  MispEmulator() : SandboxEmulator(Options()) {}

  /// The MISP server settings of an agent: MISP's bare key in the Authorization header, one
  /// attempt per exchange.
  config::ServerCfg Server(std::string key = kKey) const {
    config::ServerCfg server;
    server.address = Address();
    server.credentials = config::HeaderAuth{"", std::move(key)};
    server.retries = 0;
    server.timeout = config::Duration{10, "s"};
    return server;
  }

  /// The same as the transport takes them.
  rest::ClientOptions Client(std::string key = kKey) const {
    rest::ClientOptions client;
    client.address = Address();
    client.authentication = rest::HeaderAuthentication{"", std::move(key)};
    client.retries = 0;
    client.timeout = std::chrono::seconds(10);
    return client;
  }

  /// The MISP exchanges recorded since the last Forget, oldest first.
  std::vector<MispExchange> Exchanges() {
    std::vector<MispExchange> out;
    const json::Value log = Control("GET", "/_control/misp/exchanges");
    const json::Value* list = log.Find("exchanges");
    for (const json::Value& e :
         list != nullptr && list->IsList() ? *list->AsList() : json::List{}) {
      out.push_back(MispExchange{Text(e, "method"), Text(e, "path"),
                                 static_cast<int>(*e.Find("status")->AsNumber()), Text(e, "body")});
    }
    return out;
  }
  /// "METHOD path" of each exchange, for comparing sequences.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const MispExchange& e : Exchanges()) out.push_back(e.method + " " + e.path);
    return out;
  }
  void Forget() { Control("DELETE", "/_control/misp/exchanges"); }

  /// The stored event by UUID or number, with its attributes (deleted ones marked), tags and
  /// sightings; null when MISP has no such event.
  json::Value Event(const std::string& id) {
    const json::Value answer = Control("GET", "/_control/misp/events/" + id, "", -1);
    const json::Value* event = answer.Find("Event");
    return event != nullptr ? *event : json::Value();
  }
  json::Value Summary() { return Control("GET", "/_control/misp/summary"); }
  json::Value Stats() { return Control("GET", "/_control/stats"); }

  /// Adds a fault rule (a JSON object or list of them), as in docs/sandbox.md.
  void Fault(const std::string& rule) { Control("POST", "/_control/faults", rule); }
  void ClearFaults() { Control("DELETE", "/_control/faults"); }

 private:
  static sandbox::SandboxOptions Options() {
    sandbox::SandboxOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.data = sandbox::DatasetOptions{1, 1, 1};
    options.credentials.header = sandbox::Credentials::Header{"Authorization", kKey};
    return options;
  }
};

}  // namespace agent::testing
