// sandbox: a loopback server that plays the threat-intelligence platform for demos, end-to-end
// tests and benchmarks. Prints "sandbox listening on http://HOST:PORT" once ready and stops
// cleanly on SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "sandbox/options.h"
#include "sandbox/server.h"

int main(int argc, char** argv) {
  using namespace agent::sandbox;
  CLI::App app{"Loopback emulator of the threat-intelligence platform's APIs"};
  Flags flags;
  AddFlags(app, flags);
  CLI11_PARSE(app, argc, argv);

  const agent::Result<SandboxOptions> options = ToOptions(flags);
  if (!options) {
    std::cerr << "sandbox: " << options.error().message() << '\n';
    return 2;
  }

  // Block the stop signals before any thread starts, so every thread inherits the mask and only
  // sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::cerr << "sandbox: generating " << flags.indicators << " indicators and " << flags.domains
            << " domains\n";
  Sandbox sandbox(*options);
  const agent::Result<int> port = sandbox.Start();
  if (!port) {
    std::cerr << "sandbox: " << port.error().message() << '\n';
    return 1;
  }
  if (!flags.port_file.empty()) {
    std::ofstream(flags.port_file) << *port << '\n';
  }
  std::cout << "sandbox listening on " << sandbox.url() << std::endl;
  if (agent::sandbox::kafka::kBrokerAvailable) {
    std::cout << "sandbox kafka broker at " << sandbox.kafka_bootstrap() << std::endl;
  }

  int received = 0;
  sigwait(&stop_signals, &received);
  std::cerr << "sandbox: stopping on signal " << received << '\n';
  sandbox.Stop();
  return 0;
}
