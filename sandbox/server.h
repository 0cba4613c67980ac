#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/error.h"
#include "sandbox/auth.h"
#include "sandbox/cybertrace/emulator.h"
#include "sandbox/dataset.h"
#include "sandbox/exchange_log.h"
#include "sandbox/faults.h"
#include "sandbox/gateway.h"
#include "sandbox/kafka/broker.h"
#include "sandbox/misp/store.h"
#include "sandbox/nad/emulator.h"
#include "sandbox/request_log.h"

namespace agent::sandbox {

struct SandboxOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  DatasetOptions data;
  Credentials credentials;
  std::vector<FaultRule> faults;
  /// Topics of the Kafka broker, created with one partition each.
  std::vector<std::string> kafka_topics = {"indicators", "domains"};
};

/// The loopback server: the emulated platform APIs and MISP behind the gateway, and the control
/// endpoint.
class Sandbox {
 public:
  explicit Sandbox(SandboxOptions options);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  /// Binds the listening socket and serves on a thread of its own; returns the port.
  Result<int> Start();
  /// Stops serving and waits for the serving thread; safe to call more than once.
  void Stop();

  int port() const { return port_; }
  /// "http://HOST:PORT", with an IPv6 host in brackets.
  std::string url() const;
  /// The Kafka broker's "HOST:PORT", once started.
  std::string kafka_bootstrap() const { return kafka_ ? kafka_->Bootstrap() : std::string(); }

 private:
  SandboxOptions options_;
  Dataset dataset_;
  FaultInjector faults_;
  RequestLog log_;
  Gateway gateway_;
  misp::Store misp_;
  ExchangeLog misp_exchanges_;
  nad::Emulator nad_{gateway_};
  cybertrace::Emulator cybertrace_{gateway_};
  std::unique_ptr<kafka::Broker> kafka_;
  std::optional<Error> kafka_failed_;
  httplib::Server server_;
  std::jthread serving_;
  int port_ = 0;
};

}  // namespace agent::sandbox
