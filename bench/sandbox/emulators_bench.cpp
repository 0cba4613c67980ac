// The NAD and CyberTrace emulators under the load of a delivery benchmark: batches of 100
// indicators into one list or supplier from 1 and 4 client threads, each batch preceded by the
// lookup a sink makes (NAD: the list search; CyberTrace: the supplier list). Prints indicators per
// second and the CPU time per batch of the emulator and of the clients, so a delivery benchmark
// knows what share of the machine the emulator takes.
//
// Usage: sandbox_emulators_bench [indicators] (default 200000)

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "sandbox/server.h"

namespace agent::sandbox {
namespace {

constexpr std::size_t kBatch = 100;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// One product's batch: the lookup, then the request that carries the indicators.
struct Product {
  const char* name;
  std::string setup_path;  // control request that creates the list or supplier
  std::string setup_body;
  std::string lookup;  // GET target
  std::string method;  // of the indicator request
  std::string target;
  int expected_status;
  std::string (*item)(std::size_t i);
};

std::string NadItem(std::size_t i) {
  return fmt::format(R"({{"value":"10.{}.{}.{}"}})", i >> 16 & 255, i >> 8 & 255, i & 255);
}

std::string CyberTraceItem(std::size_t i) {
  return fmt::format(
      R"({{"indicator":"10.{}.{}.{}","context":{{"zone":"MALICIOUS","type":"ipv4","feeds.0":"Botnets"}}}})",
      i >> 16 & 255, i >> 8 & 255, i & 255);
}

struct Figures {
  double rate = 0;
  double emulator_us_per_batch = 0;
  double client_us_per_batch = 0;
};

Figures Run(int port, const Product& product, std::size_t indicators, int threads) {
  httplib::Client control("127.0.0.1", port);
  control.Post(std::string("/_control/") + product.name + "/reset");
  control.Post(product.setup_path, product.setup_body, "application/json");

  const std::size_t batches = indicators / kBatch;
  std::vector<std::string> bodies;
  bodies.reserve(batches);
  for (std::size_t b = 0; b < batches; ++b) {
    std::string body = "[";
    for (std::size_t i = 0; i < kBatch; ++i) body += (i ? "," : "") + product.item(b * kBatch + i);
    bodies.push_back(body + "]");
  }

  std::vector<double> client_cpu(static_cast<std::size_t>(threads));
  const double cpu_before = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> clients;
    for (int t = 0; t < threads; ++t) {
      clients.emplace_back([&, t] {
        const double own_before = ThreadCpuSeconds();
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // as libcurl does; else each body waits for a delayed ACK
        for (std::size_t b = static_cast<std::size_t>(t); b < batches;
             b += static_cast<std::size_t>(threads)) {
          const auto lookup = client.Get(product.lookup);
          httplib::Request req;
          req.method = product.method;
          req.path = product.target;
          req.body = bodies[b];
          req.set_header("Content-Type", "application/json");
          const auto sent = client.send(req);
          if (!lookup || lookup->status != 200 || !sent ||
              sent->status != product.expected_status) {
            std::fprintf(stderr, "%s: a request failed\n", product.name);
            std::exit(1);
          }
        }
        client_cpu[static_cast<std::size_t>(t)] = ThreadCpuSeconds() - own_before;
      });
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double clients = 0;
  for (double c : client_cpu) clients += c;
  const double emulator = ProcessCpuSeconds() - cpu_before - clients;
  return Figures{static_cast<double>(batches * kBatch) / seconds,
                 emulator / static_cast<double>(batches) * 1e6,
                 clients / static_cast<double>(batches) * 1e6};
}

}  // namespace
}  // namespace agent::sandbox

int main(int argc, char** argv) {
  using namespace agent::sandbox;
  const std::size_t indicators = argc > 1 ? std::stoul(argv[1]) : 200'000;
  SandboxOptions options;
  options.data = DatasetOptions{1, 10, 10};
  Sandbox sandbox(options);
  const agent::Result<int> port = sandbox.Start();
  if (!port) {
    std::fprintf(stderr, "%s\n", port.error().message().c_str());
    return 1;
  }
  const Product products[] = {
      {"nad", "/_control/nad/lists",
       R"({"name":"bench","external_key":"bench","color":"1","type":"ip"})",
       "/api/v2/replists?search=bench", "POST", "/api/v2/replists/dynamic/bench/_bulk", 204,
       NadItem},
      {"cybertrace", "/_control/cybertrace/suppliers",
       R"({"name":"bench","confidence":100,"retention":43200})", "/api/1.1/suppliers", "PUT",
       "/api/1.1/suppliers/bench/indicators", 201, CyberTraceItem},
  };
  std::printf("%-11s %7s %14s %21s %19s\n", "product", "threads", "indicators/s",
              "emulator CPU us/batch", "client CPU us/batch");
  for (const Product& product : products) {
    for (const int threads : {1, 4}) {
      const Figures f = Run(*port, product, indicators, threads);
      std::printf("%-11s %7d %14.0f %21.0f %19.0f\n", product.name, threads, f.rate,
                  f.emulator_us_per_batch, f.client_us_per_batch);
      std::fflush(stdout);
    }
  }
  sandbox.Stop();
  return 0;
}
