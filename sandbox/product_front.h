#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "sandbox/exchange_log.h"
#include "sandbox/gateway.h"
#include "sandbox/scripted_faults.h"

namespace agent::sandbox {

/// What every emulated product has around its own state: the gateway in front of it, its
/// scripted faults, the log of its exchanges, and the control endpoints of those two.
///
/// A request to a product meets, in order: the gateway's faults, the credential check, the
/// product's scripted faults, then the product's handler. Every exchange is logged, also those
/// the gateway or a scripted fault answered.
class ProductFront {
 public:
  /// `operations` names what the product serves (for scripted faults and the log);
  /// `error_reply` writes the product's own error body.
  ProductFront(Gateway& gateway, std::vector<std::string> operations, ErrorReply error_reply)
      : gateway_(gateway), faults_(std::move(operations)), error_reply_(std::move(error_reply)) {}

  /// `handler`, which serves `operation`, behind everything above; ready to register.
  httplib::Server::Handler Route(std::string operation, Gateway::Handler handler);

  /// Answers `status` with the product's own error body.
  void ReplyError(httplib::Response& res, int status, std::string_view details) const {
    error_reply_(res, status, details);
  }

  /// Serves "<prefix>/faults" (GET, POST, DELETE) and "<prefix>/exchanges" (GET, DELETE).
  void RegisterControl(httplib::Server& server, const std::string& prefix);

  /// Forgets the scripted faults and the logged exchanges.
  void Reset();

 private:
  Gateway& gateway_;
  ScriptedFaults faults_;
  /// Batches of indicators make large bodies: a benchmark's traffic keeps only the latest.
  ExchangeLog exchanges_{1000};
  ErrorReply error_reply_;
};

}  // namespace agent::sandbox
