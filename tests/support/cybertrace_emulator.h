#pragma once

// The sandbox's CyberTrace emulator, in-process on a free loopback port, with the control
// requests the CyberTrace tests make: refusal rules, scripted faults, what a supplier holds and
// the exchanges it logged. Link agent_sandbox to use it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/json.h"
#include "sandbox/server.h"
#include "support/emulator.h"

namespace agent::testing {

/// One exchange as the emulator logged it.
struct CTExchange {
  std::string method;
  std::string path;
  int status = 0;
  std::string body;
  friend bool operator==(const CTExchange&, const CTExchange&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const CTExchange& e) {
  return out << e.method << " " << e.path << " -> " << e.status << " " << e.body;
}

class CyberTraceEmulator : public SandboxEmulator {
 public:
  explicit CyberTraceEmulator(sandbox::Credentials credentials = {})
      : SandboxEmulator(ProductOptions(std::move(credentials))) {}

  /// Sends a control request under "/_control/cybertrace", whatever it answers, and returns its
  /// answer parsed.
  json::Value Control(const std::string& method, const std::string& path,
                      const std::string& body = "") const {
    return SandboxEmulator::Control(method, "/_control/cybertrace" + path, body, -1);
  }

  /// Makes CyberTrace refuse `values` in puts (or `operation`), `per_entry` to an answer entry.
  void Refuse(const std::vector<std::string>& values, const std::string& operation = "put",
              int per_entry = 1, const std::string& reason = "Indicator is not valid") const {
    json::List list(values.begin(), values.end());
    Control("POST", "/refusals",
            json::Encode(json::Map{{"values", std::move(list)},
                                   {"operation", operation},
                                   {"per_entry", per_entry},
                                   {"reason", reason}}));
  }
  void LiftRefusals() const { Control("DELETE", "/refusals"); }

  /// Adds a scripted fault rule, e.g. {"operation":"put_indicators","status":502,"body":"html"}.
  void Fault(const std::string& rule) const { Control("POST", "/faults", rule); }

  /// Creates a supplier directly, as another client would have.
  void Seed(const std::string& supplier_json) const {
    Control("POST", "/suppliers", supplier_json);
  }

  /// The supplier with its indicators, or null when it does not exist.
  json::Value Supplier(const std::string& name) const {
    const json::Value state = Control("GET", "/suppliers/" + name);
    return state.Find("indicators") != nullptr ? state : json::Value();
  }

  /// The indicators a supplier holds: value -> context as compact JSON ("" without context).
  std::map<std::string, std::string> Held(const std::string& name) const {
    std::map<std::string, std::string> held;
    const json::Value state = Supplier(name);
    const json::Value* indicators = state.Find("indicators");
    if (indicators == nullptr || !indicators->IsList()) return held;
    for (const json::Value& indicator : *indicators->AsList()) {
      const json::Value* context = indicator.Find("context");
      held[*indicator.Find("indicator")->AsString()] =
          context != nullptr ? json::Encode(*context) : "";
    }
    return held;
  }

  /// The exchanges logged since the last call (or the start), oldest first.
  std::vector<CTExchange> Exchanges() {
    std::vector<CTExchange> out;
    const json::Value log = Control("GET", "/exchanges?after=" + std::to_string(seen_));
    const json::Value* exchanges = log.Find("exchanges");
    if (exchanges == nullptr || !exchanges->IsList()) return out;
    for (const json::Value& e : *exchanges->AsList()) {
      seen_ = static_cast<long>(*e.Find("seq")->AsNumber());
      out.push_back({Text(e, "method"), Text(e, "path"),
                     static_cast<int>(*e.Find("status")->AsNumber()), Text(e, "body")});
    }
    return out;
  }

 private:
  long seen_ = 0;
};

}  // namespace agent::testing
