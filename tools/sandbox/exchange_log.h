#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

#include "json/value.h"

namespace agent::sandbox {

/// Every exchange with one emulated product, request bodies included, so a test can check that
/// a client sent exactly the expected sequence, in order, and nothing more. Unlike RequestLog it
/// keeps the body and counts per operation ("events/add") rather than per concrete path, which
/// stays small when every path carries an identifier. Credential headers are never kept.
class ExchangeLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 10'000;

  explicit ExchangeLog(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  /// Records one answered request under `operation`.
  void Record(std::string_view operation, const httplib::Request& req, int status);
  /// Forgets every exchange and count.
  void Reset();

  /// {"exchanges": [{"operation", "method", "path", "status", "body"}...] oldest first,
  ///  "total": n, "dropped": n (older exchanges no longer kept),
  ///  "counts": {operation: {"200": n}}}
  json::Value ToJson() const;

 private:
  struct Exchange {
    std::string operation;
    std::string method;
    std::string path;
    int status = 0;
    std::string body;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Exchange> kept_;
  std::map<std::string, std::map<int, std::uint64_t>, std::less<>> counts_;
  std::uint64_t total_ = 0;
};

}  // namespace agent::sandbox
