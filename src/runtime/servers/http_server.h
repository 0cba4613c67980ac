#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/context.h"
#include "runtime/servers/listen_address.h"
#include "runtime/servers/servers.h"

namespace agent::runtime {

/// An HTTP server serving on a thread of its own; the metrics and profiling servers are made of it.
class HttpServer final : public Server {
 public:
  /// Registers the handlers. `stopping` ends when Shutdown begins, so that handlers that wait (a
  /// CPU profile) can return early instead of holding the shutdown up.
  using Routes = std::function<void(httplib::Server& server, const Context& stopping)>;

  HttpServer(ListenAddress address, const Routes& routes);
  ~HttpServer() override;

  Status Start() override;
  Status Shutdown(const Context& ctx) override;
  std::uint16_t Port() const override { return port_; }

 private:
  void Serve();

  const ListenAddress address_;
  httplib::Server server_;
  std::pair<Context, CancelFunc> stopping_ = WithCancel(Context());
  std::uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  std::jthread thread_;  // last: joined before the server it runs goes away
};

/// A route pattern (httplib matches regular expressions) that matches exactly `path`.
std::string ExactPath(std::string_view path);

/// `path` with one leading '/' and no trailing one, "" for the root: the prefix of a server's
/// endpoints.
std::string PathPrefix(std::string_view path);

}  // namespace agent::runtime
