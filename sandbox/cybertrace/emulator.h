#pragma once

#include <string_view>

#include <httplib.h>

#include "sandbox/cybertrace/refusals.h"
#include "sandbox/cybertrace/suppliers.h"
#include "sandbox/gateway.h"
#include "sandbox/product_front.h"

namespace agent::sandbox::cybertrace {

/// CyberTrace's supplier API, "/api/1.1/suppliers", with per-supplier state, refusal rules,
/// scripted faults and a log of exchanges, controlled under "/_control/cybertrace".
class Emulator {
 public:
  explicit Emulator(Gateway& gateway);

  /// Registers the API and its control endpoints; call before any catch-all route.
  void Register(httplib::Server& server);

 private:
  void RegisterApi(httplib::Server& server);
  void RegisterControl(httplib::Server& server);

  SupplierStore suppliers_;
  Refusals refusals_;
  ProductFront front_;
};

/// CyberTrace's error body: [{"status": "Not Found", "reason": "..."}].
void ReplyError(httplib::Response& res, int status, std::string_view reason);

}  // namespace agent::sandbox::cybertrace
