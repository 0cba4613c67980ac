#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include <chrono>

#include "runtime/servers/listen_address.h"
#include "runtime/servers/servers.h"

namespace agent::runtime {
namespace {

/// gRPC's built-in health service (grpc.health.v1.Health) and nothing else.
class HealthServer final : public Server {
 public:
  explicit HealthServer(ListenAddress address) : address_(std::move(address)) {}

  ~HealthServer() override {
    if (server_) {
      server_->Shutdown();
      server_->Wait();
    }
  }

  Status Start() override {
    grpc::EnableDefaultHealthCheckService(true);
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort(address_.ToString(), grpc::InsecureServerCredentials(), &port);
    // A port held by another server is an error, not a port to share.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // The health service is added only when the server starts; without a service of its own the
    // builder refuses to start, so unknown methods get this one (UNIMPLEMENTED).
    builder.RegisterCallbackGenericService(&unknown_methods_);
    server_ = builder.BuildAndStart();
    if (!server_ || port == 0) {
      server_.reset();
      return Err(Errorf("listen on {}: address unavailable", address_.ToString()));
    }
    port_ = static_cast<std::uint16_t>(port);
    // The overall service ("") answers SERVING while the server runs.
    server_->GetHealthCheckService()->SetServingStatus(true);
    return {};
  }

  Status Shutdown(const Context& ctx) override {
    if (!server_) return {};
    // Calls still running when the context ends are cancelled, so Wait returns promptly.
    if (ctx.Done()) {
      server_->Shutdown(std::chrono::system_clock::now());
    } else if (auto deadline = ctx.Deadline()) {
      server_->Shutdown(std::chrono::system_clock::now() + (*deadline - Clock::now()));
    } else {
      server_->Shutdown();
    }
    server_->Wait();
    server_.reset();
    return {};
  }

  std::uint16_t Port() const override { return port_; }

 private:
  const ListenAddress address_;
  grpc::CallbackGenericService unknown_methods_;
  std::unique_ptr<grpc::Server> server_;
  std::uint16_t port_ = 0;
};

}  // namespace

Result<std::unique_ptr<Server>> NewHealthServer(const config::HealthCheck& settings) {
  AGENT_TRY_ASSIGN(auto address, MakeListenAddress(settings.host, settings.port));
  return std::make_unique<HealthServer>(std::move(address));
}

}  // namespace agent::runtime
