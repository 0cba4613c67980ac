#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <httplib.h>

#include "json/value.h"

namespace agent::sandbox {

/// Counts the requests served per path and status and keeps the most recent ones, so tests can
/// check what a client asked for. Credential headers are never kept.
class RequestLog {
 public:
  static constexpr std::size_t kRecentLimit = 200;

  void Record(const httplib::Request& req, int status);
  void Reset();

  /// {"requests": {path: n}, "statuses": {path: {"200": n}}, "total": n, "connections": n}, where
  /// "connections" counts the distinct client address and port pairs the requests came from: a
  /// client that keeps its connections alive shows one per connection it opened.
  json::Value Counters() const;
  /// The most recent requests, oldest first: method, path, query parameters, status.
  json::Value Recent() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<int, std::uint64_t>> counts_;
  std::uint64_t total_ = 0;
  std::set<std::pair<std::string, int>> peers_;
  std::deque<json::Value> recent_;
};

}  // namespace agent::sandbox
