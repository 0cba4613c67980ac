#include "runtime/servers/http_server.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>

namespace agent::runtime {
namespace {

/// Idle keep-alive connections hold a worker thread, and shutdown waits for worker threads: keep
/// the idle time short.
constexpr time_t kKeepAliveSeconds = 1;
/// How often Shutdown looks again: a stop request is only taken once the accept loop has begun.
constexpr auto kStopRetry = std::chrono::milliseconds(10);

}  // namespace

HttpServer::HttpServer(ListenAddress address, const Routes& routes) : address_(std::move(address)) {
  server_.set_keep_alive_timeout(kKeepAliveSeconds);
  // Address reuse only: with port sharing a second server on a busy port would start silently
  // and take part of the first one's connections.
  server_.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  routes(server_, stopping_.first);
}

HttpServer::~HttpServer() {
  if (thread_.joinable()) (void)Shutdown(Context());
}

Status HttpServer::Start() {
  if (thread_.joinable()) return Err("server already started");
  if (address_.port == 0) {
    const int port = server_.bind_to_any_port(address_.host);
    if (port > 0) port_ = static_cast<std::uint16_t>(port);
  } else if (server_.bind_to_port(address_.host, address_.port)) {
    port_ = address_.port;
  }
  if (port_ == 0) {
    return Err(Errorf("listen on {}: {}", address_.ToString(), std::strerror(errno)));
  }
  thread_ = std::jthread([this] { Serve(); });
  return {};
}

void HttpServer::Serve() {
  server_.listen_after_bind();
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  finished_cv_.notify_all();
}

Status HttpServer::Shutdown(const Context& ctx) {
  stopping_.second();
  if (!thread_.joinable()) return {};
  auto wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    finished_cv_.notify_all();
  });
  {
    std::unique_lock lock(mu_);
    bool stop_sent = false;
    while (!finished_) {
      // Asked to stop even when the context has already ended, so it does not serve on.
      if (!stop_sent && server_.is_running()) {
        server_.stop();
        stop_sent = true;
      }
      if (ctx.Done()) return Err(*ctx.Err());
      finished_cv_.wait_for(lock, kStopRetry);
    }
  }
  thread_.join();
  return {};
}

std::string ExactPath(std::string_view path) {
  std::string pattern;
  for (char c : path) {
    if (std::strchr(R"(\^$.|?*+()[]{})", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

std::string PathPrefix(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path.empty() ? std::string() : "/" + std::string(path);
}

}  // namespace agent::runtime
