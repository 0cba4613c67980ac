#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "base/error.h"
#include "sandbox/server.h"

namespace agent::sandbox {

/// The command line as typed, before it is checked.
struct Flags {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string port_file;
  std::uint64_t seed = 1;
  std::uint32_t indicators = 10'000;
  std::uint32_t domains = 1'000;
  std::string basic;
  std::string token;
  std::string header;
  double error_rate = 0;
  int error_status = 500;
  std::uint64_t fail_next = 0;
  std::uint64_t latency_ms = 0;
  double truncate_rate = 0;
  double invalid_rate = 0;
  double drop_rate = 0;
  std::vector<std::string> silent_paths;
  std::vector<std::string> kafka_topics = {"indicators", "domains"};
  Quirks quirks;
};

void AddFlags(CLI::App& app, Flags& flags);

/// The server settings the flags describe, or what is wrong with them.
Result<SandboxOptions> ToOptions(const Flags& flags);

}  // namespace agent::sandbox
