#pragma once

// The sandbox's NAD emulator in-process on a free loopback port, with what tests read back from
// it: the exchanges it logged, the values of a list, and its fault switches. Tests that include
// this link agent_sandbox.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "sandbox/server.h"
#include "support/emulator.h"

namespace agent::testing {

/// One exchange as NAD logged it.
struct NADExchange {
  std::string operation;  // "search", "create", "bulk", "delete", "other"
  std::string method;
  std::string path;
  std::string query;  // as sent, still encoded
  int status = 0;
  std::string body;
};

inline std::ostream& operator<<(std::ostream& out, const NADExchange& e) {
  return out << e.operation << " " << e.method << " " << e.path << "?" << e.query << " -> "
             << e.status << " " << e.body;
}

class NADEmulator : public SandboxEmulator {
 public:
  explicit NADEmulator(sandbox::Credentials credentials = {})
      : SandboxEmulator(ProductOptions(std::move(credentials))) {}

  /// Every exchange since the last ClearExchanges, oldest first.
  std::vector<NADExchange> Exchanges() {
    std::vector<NADExchange> out;
    const json::Value log =
        Control("GET", "/_control/nad/exchanges?after=" + std::to_string(seen_));
    const json::Value* items = log.Find("exchanges");
    if (items == nullptr || !items->IsList()) return out;
    for (const json::Value& e : *items->AsList()) {
      out.push_back(NADExchange{Text(e, "operation"), Text(e, "method"), Text(e, "path"),
                                Text(e, "query"), static_cast<int>(*e.Find("status")->AsNumber()),
                                Text(e, "body")});
    }
    return out;
  }
  /// Later calls of Exchanges leave out what was logged until now.
  void ClearExchanges() {
    const json::Value log =
        Control("GET", "/_control/nad/exchanges?after=" + std::to_string(seen_));
    for (const json::Value& e : *log.Find("exchanges")->AsList()) {
      seen_ = std::max(seen_, static_cast<std::uint64_t>(*e.Find("seq")->AsNumber()));
    }
  }
  /// The operations of the exchanges since the last ClearExchanges.
  std::vector<std::string> Operations() {
    std::vector<std::string> out;
    for (const NADExchange& e : Exchanges()) out.push_back(e.operation);
    return out;
  }

  /// Adds scripted fault rules (one rule object or a list of them).
  void Fault(const std::string& rules) { Control("POST", "/_control/nad/faults", rules); }
  void ClearFaults() { Control("DELETE", "/_control/nad/faults"); }
  /// Changes the search settings: {"page_size": n, "second_page": true}.
  void Settings(const std::string& settings) { Control("PUT", "/_control/nad/settings", settings); }
  /// Creates lists as the API would: {"name", "external_key", "color", "type", "values"}.
  void Seed(const std::string& lists) { Control("POST", "/_control/nad/lists", lists); }

  /// The sorted values of the list reached by `key`; none when there is no such list.
  std::vector<std::string> Values(const std::string& key) {
    std::vector<std::string> out;
    const json::Value list = Control("GET", "/_control/nad/lists/" + key, "", -1);
    const json::Value* values = list.Find("values");
    if (values == nullptr || !values->IsList()) return out;
    for (const json::Value& v : *values->AsList()) out.push_back(*v.AsString());
    return out;
  }
  /// The names of every list, oldest first.
  std::vector<std::string> ListNames() {
    std::vector<std::string> out;
    const json::Value lists = Control("GET", "/_control/nad/lists");
    for (const json::Value& list : *lists.Find("lists")->AsList())
      out.push_back(Text(list, "name"));
    return out;
  }

 private:
  std::uint64_t seen_ = 0;
};

}  // namespace agent::testing
