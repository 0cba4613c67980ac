#pragma once

// A loopback HTTP peer for client tests: a real cpp-httplib server on a free port that records
// what it received, plus a bare TCP listener that accepts and drops connections.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tools/log/logger.h"

namespace agent::rest::testing {

/// Polls `condition` until it holds or `deadline` passes; returns its last answer.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Received {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  httplib::Headers headers;
  std::string body;
  int remote_port = 0;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    server_.set_keep_alive_max_count(1000);
    // Headers and body go out as two segments; without this Nagle's algorithm holds the second
    // until the client's delayed ACK, 40 ms per response.
    server_.set_tcp_nodelay(true);
    server_.set_payload_max_length(1 << 20);
    server_.set_logger([](const httplib::Request&, const httplib::Response&) {});
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        received_.push_back(
            {req.method, req.path, req.params, req.headers, req.body, req.remote_port});
      }
      handler_(req, res);
    };
    server_.Get(".*", record);
    server_.Post(".*", record);
    server_.Put(".*", record);
    server_.Delete(".*", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    Eventually([this] { return server_.is_running(); });
  }
  ~TestServer() { server_.stop(); }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Received> Requests() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<Received> received_;
  std::jthread thread_;
};

/// Accepts TCP connections and closes them at once: every attempt fails without a response.
class DroppingListener {
 public:
  DroppingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int conn = ::accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        {
          std::lock_guard lock(mu_);
          accepted_.push_back(std::chrono::steady_clock::now());
        }
        ::close(conn);
      }
    });
  }
  ~DroppingListener() {
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::chrono::steady_clock::time_point> Accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> accepted_;
  std::jthread thread_;
};

/// A port on which nothing listens (bound once, then released).
inline int RefusingPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

/// One captured log line with its fields as text.
struct LogLine {
  log::Level level = log::Level::Info;
  std::string message;
  std::map<std::string, std::string> fields;
};

class CaptureWriter final : public log::Writer {
 public:
  void Write(const log::Entry& entry) override {
    LogLine line{entry.level, std::string(entry.message), {}};
    for (const auto* fields : {entry.logger_fields, entry.call_fields}) {
      if (fields == nullptr) continue;
      for (const auto& f : *fields) {
        std::visit(
            [&](const auto& v) {
              if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                line.fields[f.key] = v;
              } else {
                line.fields[f.key] = std::to_string(v);
              }
            },
            f.value);
      }
    }
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<LogLine> Lines(log::Level level) const {
    std::lock_guard lock(mu_);
    std::vector<LogLine> out;
    for (const auto& line : lines_) {
      if (line.level == level) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

/// A fresh directory removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ =
        std::filesystem::temp_directory_path() / ("rest_test_" + std::to_string(::getpid()) + "_" +
                                                  info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      files.push_back(entry.path());
    }
    return files;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace agent::rest::testing
