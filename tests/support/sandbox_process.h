/*
 * Starts the sandbox server as a child, learns its port from a file the server writes, and stops
 * it when the object goes. The constructor returns once that file is complete or WaitFor's default
 * 30 seconds have passed, which fails the test and prints the child's standard error.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace agent::testing {

/// The built sandbox binary serving `indicators` indicators on a free loopback port, its files
/// under `dir`; `extra` adds command-line options. Stopped with SIGTERM at the end.
class SandboxProcess {
 public:
  SandboxProcess(const std::filesystem::path& dir, int indicators,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {std::string(AGENT_BINARY_DIR) + "/bin/sandbox",
                                     "--port",
                                     "0",
                                     "--port-file",
                                     (dir / "port").string(),
                                     "--indicators",
                                     std::to_string(indicators)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::filesystem::create_directories(dir);
    process_ = std::make_unique<Process>(Process::Options{.args = args, .cwd = dir});
    // The newline marks the number as complete: without it, "80" could be read from a half-written
    // "8080".
    EXPECT_TRUE(WaitFor([&] { return ReadFile(dir / "port").ends_with("\n"); }))
        << process_->Stderr();
    port_ = std::atoi(ReadFile(dir / "port").c_str());
  }
  ~SandboxProcess() {
    process_->Signal(SIGTERM);
    // A child still running after 20 seconds is killed with SIGKILL by the destructor of Process.
    process_->Wait(std::chrono::seconds(20));
  }
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  int port() const { return port_; }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace agent::testing
