/*
 * Keeps request statistics and a bounded history behind one mutex, so requests on several threads
 * can record while another reads. Record updates the counters, the peer set and the history
 * together; Counters and Recent build JSON copies under the same lock.
 */
#include "sandbox/request_log.h"

#include <string>

namespace agent::sandbox {

void RequestLog::Record(const httplib::Request& req, int status) {
  // The entry is built before locking, so the mutex is held only for the updates.
  json::Map query;
  for (const auto& [key, value] : req.params) query.Set(key, value);
  json::Value entry = json::Map{{"method", req.method},
                                {"path", req.path},
                                {"query", std::move(query)},
                                {"status", status},
                                {"user_agent", req.get_header_value("User-Agent")}};
  std::lock_guard lock(mutex_);
  ++counts_[req.path][status];
  ++total_;
  // The set ignores a pair it already holds, so further requests over a kept-alive connection add
  // nothing.
  peers_.emplace(req.remote_addr, req.remote_port);
  recent_.push_back(std::move(entry));
  // The 201st entry pushes out the oldest; the counters still include it.
  if (recent_.size() > kRecentLimit) recent_.pop_front();
}

void RequestLog::Reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
  total_ = 0;
  peers_.clear();
  recent_.clear();
}

// A path answered 200 three times and 503 once gets 4 under "requests" and {"200": 3, "503": 1}
// under "statuses".
json::Value RequestLog::Counters() const {
  std::lock_guard lock(mutex_);
  json::Map requests;
  json::Map statuses;
  for (const auto& [path, by_status] : counts_) {
    std::uint64_t sum = 0;
    json::Map counts;
    for (const auto& [status, n] : by_status) {
      sum += n;
      counts.Set(std::to_string(status), static_cast<double>(n));
    }
    requests.Set(path, static_cast<double>(sum));
    statuses.Set(path, std::move(counts));
  }
  return json::Map{{"requests", std::move(requests)},
                   {"statuses", std::move(statuses)},
                   {"total", static_cast<double>(total_)},
                   {"connections", static_cast<double>(peers_.size())}};
}

json::Value RequestLog::Recent() const {
  std::lock_guard lock(mutex_);
  return json::List(recent_.begin(), recent_.end());
}

}  // namespace agent::sandbox
