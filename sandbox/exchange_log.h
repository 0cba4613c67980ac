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

/// Every exchange with one emulated product, request bodies included, so a test can check that a
/// client sent exactly the expected sequence, in order, and what each request got back. Unlike
/// RequestLog it keeps the body and counts per operation rather than per concrete path, which
/// stays small when every path carries an identifier. Only the most recent `capacity` exchanges
/// are kept; credential headers never are.
class ExchangeLog {
 public:
  static constexpr std::size_t kDefaultCapacity = 10'000;

  explicit ExchangeLog(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  /// Records one answered request under `operation`.
  void Record(std::string_view operation, const httplib::Request& req, int status);
  /// Forgets every exchange and count; sequence numbers go on from where they were.
  void Reset();

  /// {"exchanges": [{"seq", "operation", "method", "path", "query", "params", "status", "body"}]
  ///  oldest first, only those whose "seq" is above `after`; "total": n, "dropped": n (older
  ///  exchanges no longer kept), "counts": {operation: {"200": n}}}. "seq" counts from 1;
  /// "query" is the query text as sent (still encoded), "params" its decoded parameters, "body"
  /// the request body as received.
  json::Value ToJson(std::uint64_t after = 0) const;

 private:
  struct Exchange {
    std::uint64_t seq = 0;
    std::string operation;
    std::string method;
    std::string path;
    std::string query;
    int status = 0;
    std::string body;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Exchange> kept_;
  std::map<std::string, std::map<int, std::uint64_t>, std::less<>> counts_;
  std::uint64_t total_ = 0;
  std::uint64_t last_seq_ = 0;
};

}  // namespace agent::sandbox
