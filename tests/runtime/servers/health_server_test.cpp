#include <fmt/format.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "runtime/servers/servers.h"

// For this whole test program under ThreadSanitizer: gRPC, abseil, gperftools and cpp-httplib are
// system libraries built without it, and their own locks and atomics are invisible to it, so it
// reports races inside them that are not there. Races in our code are still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libgrpc\n"
         "race:libgpr.so\n"
         "race:libabsl_\n"
         "race:libprofiler.so\n"
         "race:libcpp-httplib.so\n";
}

namespace agent::runtime {
namespace {

using namespace std::chrono_literals;

struct CheckResult {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string response;  // the encoded HealthCheckResponse
};

/// grpc.health.v1.Health/Check through a generic stub, with the request encoded by hand:
/// HealthCheckRequest is one string field (1), so "" is zero bytes.
CheckResult Check(std::uint16_t port, const std::string& service) {
  auto channel =
      grpc::CreateChannel(fmt::format("127.0.0.1:{}", port), grpc::InsecureChannelCredentials());
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 10s);
  std::string encoded;
  if (!service.empty()) {
    encoded = '\x0a' + std::string(1, static_cast<char>(service.size())) + service;
  }
  grpc::Slice slice(encoded);
  grpc::ByteBuffer request(&slice, 1);
  grpc::CompletionQueue queue;
  auto call = stub.PrepareUnaryCall(&context, "/grpc.health.v1.Health/Check", request, &queue);
  call->StartCall();
  grpc::ByteBuffer response;
  grpc::Status status;
  call->Finish(&response, &status, &queue);
  void* tag = nullptr;
  bool ok = false;
  EXPECT_TRUE(queue.Next(&tag, &ok));
  queue.Shutdown();
  while (queue.Next(&tag, &ok)) {
  }
  CheckResult result{status.error_code(), {}};
  std::vector<grpc::Slice> slices;
  if (status.ok() && response.Dump(&slices).ok()) {
    for (const auto& s : slices)
      result.response.append(reinterpret_cast<const char*>(s.begin()), s.size());
  }
  return result;
}

TEST(HealthServer, AnswersServingForTheOverallServiceOnly) {
  auto server = NewHealthServer({.host = "127.0.0.1", .port = 0});
  ASSERT_TRUE(server) << server.error().message();
  ASSERT_TRUE((*server)->Start());
  const std::uint16_t port = (*server)->Port();
  ASSERT_NE(port, 0);

  // HealthCheckResponse{status: SERVING} is field 1 as varint 1.
  const CheckResult overall = Check(port, "");
  EXPECT_EQ(overall.code, grpc::StatusCode::OK);
  EXPECT_EQ(overall.response, std::string("\x08\x01"));
  // Services nobody registered are unknown to the health service.
  EXPECT_EQ(Check(port, "no.such.Service").code, grpc::StatusCode::NOT_FOUND);

  auto [ctx, cancel] = WithTimeout(Context(), 10s);
  ASSERT_TRUE((*server)->Shutdown(ctx));
  EXPECT_NE(Check(port, "").code, grpc::StatusCode::OK) << "no answer after shutdown";
}

TEST(HealthServer, ABusyPortIsAStartError) {
  auto first = NewHealthServer({.host = "127.0.0.1", .port = 0});
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->Start());
  auto second = NewHealthServer({.host = "127.0.0.1", .port = (*first)->Port()});
  ASSERT_TRUE(second);
  auto started = (*second)->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            fmt::format("listen on 127.0.0.1:{}: address unavailable", (*first)->Port()));
}

TEST(HealthServer, RejectsAPortOutsideTheSixteenBitRange) {
  auto server = NewHealthServer({.host = "127.0.0.1", .port = 70000});
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().message(), "invalid port 70000");
}

TEST(HealthServer, ShutdownWithoutStartIsHarmless) {
  auto server = NewHealthServer({.host = "127.0.0.1", .port = 0});
  ASSERT_TRUE(server);
  EXPECT_TRUE((*server)->Shutdown(Context()));
}

}  // namespace
}  // namespace agent::runtime
