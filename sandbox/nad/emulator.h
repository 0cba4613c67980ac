#pragma once

#include <cstddef>
#include <mutex>

#include <httplib.h>

#include "sandbox/gateway.h"
#include "sandbox/nad/lists.h"
#include "sandbox/product_front.h"

namespace agent::sandbox::nad {

/// How the list search pages its answers; changed through the control endpoint.
struct SearchSettings {
  std::size_t page_size = 100;  // used when the request names no "limit"
  /// Every search answers a full first page of other lists before the list named exactly as
  /// searched, padding with decoy entries that exist only in that answer, so the wanted list
  /// lies on the second page.
  bool second_page = false;
};

/// NAD's reputation-list API, "/api/v2/replists", with per-list state, scripted faults and a log
/// of exchanges, controlled under "/_control/nad".
class Emulator {
 public:
  explicit Emulator(Gateway& gateway);

  /// Registers the API and its control endpoints; call before any catch-all route.
  void Register(httplib::Server& server);

 private:
  void RegisterApi(httplib::Server& server);
  void RegisterControl(httplib::Server& server);
  SearchSettings settings() const;

  ListStore lists_;
  ProductFront front_;
  mutable std::mutex settings_mutex_;
  SearchSettings settings_;
};

/// NAD's error body: {"code": 404, "message": "Not Found", "details": "..."}.
void ReplyError(httplib::Response& res, int status, std::string_view details);

}  // namespace agent::sandbox::nad
