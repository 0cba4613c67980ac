#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tools/log/logger.h"
#include "transport/rest/message.h"

namespace agent::rest {

/// "<api>.<method>.<YYYY.MM.DD.hh.mm.ss.mmm>.log" with the time in UTC.
std::string DumpFileName(std::string_view api, std::string_view method,
                         std::chrono::system_clock::time_point now);

/// "REQUEST:" and "RESPONSE:" sections, each with the message in HTTP/1.x wire form.
std::string DumpText(const Response& response);

/// Writes the dump of one failed exchange into `dir` (rw-r--r--), replacing a file of the same
/// name; a failure is only logged.
void Dump(const log::Logger& logger, const std::filesystem::path& dir, std::string_view api,
          std::string_view method, const Response& response);

/// One background thread that writes dumps in order, so that callers never wait for the disk.
/// Shared by all clients; it drains what is queued and joins when the last client is gone.
class DumpWriter {
 public:
  struct Job {
    log::Logger logger;
    std::filesystem::path dir;
    std::string api;
    std::string method;
    Response response;
  };

  /// Dumps waiting beyond this are dropped (and logged), so a burst of failures with large
  /// bodies cannot exhaust memory.
  static constexpr std::size_t kMaxPending = 64;

  static std::shared_ptr<DumpWriter> Shared();

  DumpWriter();
  ~DumpWriter();
  DumpWriter(const DumpWriter&) = delete;
  DumpWriter& operator=(const DumpWriter&) = delete;

  void Submit(Job job);

 private:
  void Run(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<Job> pending_;
  std::jthread thread_;  // last: starts after, and stops before, the members it uses
};

}  // namespace agent::rest
