#include "sandbox/server.h"

#include <chrono>
#include <thread>

#include "sandbox/control.h"
#include "sandbox/domains_api.h"
#include "sandbox/feeds_api.h"
#include "sandbox/kafka/control.h"
#include "sandbox/misp/api.h"
#include "sandbox/misp/control.h"
#include "sandbox/reply.h"

namespace agent::sandbox {
namespace {

// Clients keep their connection for page after page; the library's default would close it
// after five requests.
constexpr std::size_t kKeepAliveRequests = 100'000;

}  // namespace

Sandbox::Sandbox(SandboxOptions options)
    : options_(std::move(options)),
      dataset_(options_.data),
      faults_(options_.data.seed),
      gateway_(options_.credentials, faults_, log_) {
  for (const FaultRule& rule : options_.faults) faults_.Add(rule);
  server_.set_keep_alive_max_count(kKeepAliveRequests);
  server_.set_tcp_nodelay(true);
  // A request with neither Content-Length nor Transfer-Encoding has no body (RFC 9112, 6.3), and
  // libcurl sends a POST without a body that way; the library would wait for the connection to
  // close instead, and answer 400 after its read time-out.
  server_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      // The library hands a const view of its own, mutable request.
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  RegisterFeedsApi(server_, gateway_, dataset_);
  RegisterDomainsApi(server_, gateway_, dataset_);
  RegisterControl(server_, dataset_, faults_, log_);
  misp::RegisterApi(server_, gateway_, misp_, misp_exchanges_);
  misp::RegisterControl(server_, misp_, misp_exchanges_);
  nad_.Register(server_);
  cybertrace_.Register(server_);
  // A broker that cannot start fails Start; a build that cannot run one serves the rest.
  if (kafka::kBrokerAvailable) {
    if (auto broker = kafka::Broker::Start(options_.kafka_topics)) {
      kafka_ = std::move(*broker);
      kafka::RegisterControl(server_, *kafka_);
    } else {
      kafka_failed_ = broker.error();
    }
  }

  // Any other path is the platform's 404, counted and subject to faults like the rest.
  const auto not_found = gateway_.Wrap(
      [](const httplib::Request&, httplib::Response& res) { ReplyApiError(res, 404); });
  server_.Get(".*", not_found);
  server_.Post(".*", not_found);
  server_.Put(".*", not_found);
  server_.Patch(".*", not_found);
  server_.Delete(".*", not_found);
  // Errors the library answers by itself (bad requests, unknown methods) get the same body shape;
  // answers a fault rule scripted (marked by their reason) keep their own, even an empty one, and
  // so does an answer whose handler set "Content-Length", which is meant to have no body.
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty() && !res.content_provider_ && res.reason.empty() &&
        !res.has_header("Content-Length")) {
      ReplyApiError(res, res.status);
    }
  });
}

Sandbox::~Sandbox() { Stop(); }

Result<int> Sandbox::Start() {
  if (kafka_failed_) return Err(Error::Wrap("kafka broker", *kafka_failed_));
  const int port = options_.port == 0
                       ? server_.bind_to_any_port(options_.host)
                       : (server_.bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port < 0) return Err(Errorf("cannot listen on {}:{}", options_.host, options_.port));
  port_ = port;
  serving_ = std::jthread([this] { server_.listen_after_bind(); });
  // The server's stop() does nothing until it runs: a Stop() that came first would leave the
  // serving thread listening for good, and the join in Stop() waiting for it.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void Sandbox::Stop() {
  gateway_.Stop();
  server_.stop();
  if (serving_.joinable()) serving_.join();
}

std::string Sandbox::url() const {
  const bool ipv6 = options_.host.find(':') != std::string::npos;
  return ipv6 ? fmt::format("http://[{}]:{}", options_.host, port_)
              : fmt::format("http://{}:{}", options_.host, port_);
}

}  // namespace agent::sandbox
