#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include <httplib.h>

#include "sandbox/auth.h"
#include "sandbox/exchange_log.h"
#include "sandbox/faults.h"
#include "sandbox/request_log.h"

namespace agent::sandbox {

/// What the gateway needs to know about one emulated product: how it words the failures the
/// gateway decides itself (a refused credential, an injected error status), and where its
/// exchanges are recorded in full. The default is the threat-intelligence platform's style.
struct ApiProfile {
  using FailureReply = std::function<void(const httplib::Request&, httplib::Response&, int status)>;

  /// The status of a refused credential.
  int unauthorized_status = 401;
  /// Writes the product's failure body for `status`; empty: the platform's failure body.
  FailureReply failure;
  /// Also records each exchange here, under the operation name given to Wrap.
  ExchangeLog* exchanges = nullptr;
};

/// The front door of every emulated API: each request meets the fault injector, then the
/// credential check, then its handler, and is counted with the status it got.
class Gateway {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  Gateway(Credentials credentials, FaultInjector& faults, RequestLog& log)
      : credentials_(std::move(credentials)), faults_(faults), log_(log) {}

  /// `handler` behind the gateway, ready to register with the server.
  httplib::Server::Handler Wrap(Handler handler);
  /// The same for a product with its own `profile`; `operation` names the exchange in its log.
  httplib::Server::Handler Wrap(Handler handler, ApiProfile profile, std::string operation);

  /// Cuts short every injected delay, so the server can stop at once.
  void Stop();

  /// Waits `delay` or until Stop; returns false when stopped. For the emulated products' own
  /// latencies, so that Stop cuts those short too.
  bool Delay(std::chrono::milliseconds delay);

 private:
  /// Holds a request a silent rule hit until the rules are cleared (no longer `clearings`) or
  /// the gateway stops.
  void Hold(std::uint64_t clearings);

  void Serve(const httplib::Request& req, httplib::Response& res, const Handler& handler,
             const ApiProfile& profile, std::string_view operation);

  Credentials credentials_;
  FaultInjector& faults_;
  RequestLog& log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace agent::sandbox
