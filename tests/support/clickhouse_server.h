#pragma once

// A real ClickHouse server for tests: Debian's clickhouse-server run as a plain process on a
// free loopback port, with its configuration, data and logs in a temporary directory.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace agent::testing {

/// A ClickHouse server started by the constructor and stopped by the destructor. Its users are
/// "default" (no password, for the test's own statements) and kUser with kPassword. When the
/// server cannot be started, `error()` says why; tests assert on it, so that a machine without
/// a working server fails them rather than skipping them.
class ClickHouseServer {
 public:
  static constexpr const char* kUser = "migrator";
  static constexpr const char* kPassword = "pw-Kq7vX2mRt9";
  /// A cluster the server knows, of two hosts, one of them down. There is no coordination
  /// service for distributed DDL here, so an ON CLUSTER statement fails at once.
  static constexpr const char* kCluster = "two_hosts";

  ClickHouseServer() {
    const std::string program = FindProgram();
    if (program.empty()) {
      error_ = "clickhouse-server is not installed (scripts/setup installs it)";
      return;
    }
    // The free port can be taken between the check and the server's bind; the server then
    // exits at once, and another port is tried.
    for (int attempt = 0; attempt < 3 && !running(); ++attempt) Start(program);
  }

  ~ClickHouseServer() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(std::chrono::seconds(20));  // the Process kills it if it is still there
  }
  ClickHouseServer(const ClickHouseServer&) = delete;
  ClickHouseServer& operator=(const ClickHouseServer&) = delete;

  bool running() const { return error_.empty() && port_ != 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  /// host:port of the HTTP interface.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  /// The server's own files: configuration, data and logs.
  const std::filesystem::path& directory() const { return dir_.path(); }

  /// Runs `sql` as the default user and returns the answer's body; a refusal fails the test and
  /// returns "".
  std::string Query(const std::string& sql) const {
    httplib::Client client("127.0.0.1", port_);
    auto answer = client.Post("/?wait_end_of_query=1", sql, "text/plain");
    if (!answer) {
      ADD_FAILURE() << "clickhouse: " << httplib::to_string(answer.error()) << " for " << sql;
      return "";
    }
    if (answer->status != 200) {
      ADD_FAILURE() << "clickhouse " << answer->status << ": " << answer->body << " for " << sql;
      return "";
    }
    return answer->body;
  }

  /// A fresh database, named `name`.
  void CreateDatabase(const std::string& name) const { Query("CREATE DATABASE `" + name + "`"); }

 private:
  static std::string FindProgram() {
    std::vector<std::filesystem::path> candidates = {"/usr/sbin/clickhouse-server",
                                                     "/usr/bin/clickhouse-server"};
    for (const auto& candidate : candidates) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
  }

  /// A loopback port nobody listens on at the moment.
  static int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  void Start(const std::string& program) {
    const int port = FreePort();
    const auto dir = dir_.path();
    dir_.Write("config.xml", Config(dir, port));
    dir_.Write("users.xml", Users());
    process_ = std::make_unique<Process>(Process::Options{
        .args = {program, "--config-file=" + (dir / "config.xml").string()}, .cwd = dir});
    if (!process_->started()) {
      error_ = "cannot run " + program;
      return;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::milliseconds(200));
    std::optional<int> exited;
    const bool answered = WaitFor(
        [&] {
          if (auto ping = client.Get("/ping"); ping && ping->status == 200) return true;
          exited = process_->Wait(std::chrono::milliseconds(0));
          return exited.has_value();
        },
        std::chrono::seconds(30));
    if (answered && !exited) {
      port_ = port;
      error_.clear();
      return;
    }
    error_ = (exited ? "clickhouse-server exited with status " + std::to_string(*exited)
                     : std::string("clickhouse-server did not answer /ping within 30 s")) +
             ": " + ReadFile(dir / "log/server.err.log") + process_->Stderr();
    process_.reset();
  }

  static std::string Config(const std::filesystem::path& dir, int port) {
    return fmt::format(R"(<?xml version="1.0"?>
<yandex>
  <logger>
    <level>warning</level>
    <log>{0}/log/server.log</log>
    <errorlog>{0}/log/server.err.log</errorlog>
  </logger>
  <listen_host>127.0.0.1</listen_host>
  <http_port>{1}</http_port>
  <path>{0}/data/</path>
  <tmp_path>{0}/data/tmp/</tmp_path>
  <user_files_path>{0}/data/user_files/</user_files_path>
  <users_config>users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>67108864</mark_cache_size>
  <remote_servers>
    <{2}>
      <shard><replica><host>127.0.0.1</host><port>9000</port></replica></shard>
      <shard><replica><host>127.0.0.1</host><port>1</port></replica></shard>
    </{2}>
  </remote_servers>
</yandex>
)",
                       dir.string(), port, kCluster);
  }

  static std::string Users() {
    return fmt::format(R"(<?xml version="1.0"?>
<yandex>
  <profiles><default></default></profiles>
  <users>
    <default>
      <password></password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </default>
    <{0}>
      <password>{1}</password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </{0}>
  </users>
  <quotas><default></default></quotas>
</yandex>
)",
                       kUser, kPassword);
  }

  TempDir dir_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
  std::string error_ = "not started";
};

}  // namespace agent::testing
