#include "sandbox/exchange_log.h"

namespace agent::sandbox {

void ExchangeLog::Record(std::string_view operation, const httplib::Request& req, int status) {
  Exchange exchange{std::string(operation), req.method, req.path, status, req.body};
  std::lock_guard lock(mutex_);
  auto found = counts_.find(operation);
  if (found == counts_.end())
    found = counts_.emplace(std::string(operation), std::map<int, std::uint64_t>{}).first;
  ++found->second[status];
  ++total_;
  kept_.push_back(std::move(exchange));
  if (kept_.size() > capacity_) kept_.pop_front();
}

void ExchangeLog::Reset() {
  std::lock_guard lock(mutex_);
  kept_.clear();
  counts_.clear();
  total_ = 0;
}

json::Value ExchangeLog::ToJson() const {
  std::lock_guard lock(mutex_);
  json::List exchanges;
  exchanges.reserve(kept_.size());
  for (const Exchange& e : kept_) {
    exchanges.push_back(json::Map{{"operation", e.operation},
                                  {"method", e.method},
                                  {"path", e.path},
                                  {"status", e.status},
                                  {"body", e.body}});
  }
  json::Map counts;
  for (const auto& [operation, by_status] : counts_) {
    json::Map statuses;
    for (const auto& [status, n] : by_status) {
      statuses.Set(std::to_string(status), static_cast<double>(n));
    }
    counts.Set(operation, std::move(statuses));
  }
  return json::Map{{"exchanges", std::move(exchanges)},
                   {"total", static_cast<double>(total_)},
                   {"dropped", static_cast<double>(total_ - kept_.size())},
                   {"counts", std::move(counts)}};
}

}  // namespace agent::sandbox
