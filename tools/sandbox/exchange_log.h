#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

#include "json/value.h"

namespace agent::sandbox {

/// The exchanges one emulated product served, in the order they finished, with their request
/// bodies, so a test can check the exact sequence a client sent and what each got back. Only the
/// most recent `kLimit` are kept; `total` and the sequence numbers show what was forgotten.
/// Credential headers are never kept.
class ExchangeLog {
 public:
  static constexpr std::size_t kLimit = 1000;

  void Record(std::string_view operation, const httplib::Request& req, int status);
  void Clear();

  /// {"total": n, "exchanges": [{"seq", "operation", "method", "path", "query", "params",
  /// "status", "body"}]}, oldest first, only those whose "seq" is above `after`. "query" is the
  /// query text as sent (still encoded), "params" its decoded parameters, "body" the request body
  /// as received; "seq" counts from 1 and is not reset by `Clear`.
  json::Value Snapshot(std::uint64_t after = 0) const;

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

  mutable std::mutex mutex_;
  std::deque<Exchange> recent_;
  std::uint64_t total_ = 0;
  std::uint64_t last_seq_ = 0;
};

}  // namespace agent::sandbox
