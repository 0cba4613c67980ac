/*
 * Keeps a bounded history of requests together with running counts, and reports both as JSON.
 * Record, Reset and ToJson share one mutex, so a report's exchanges, totals and counts belong to
 * the same moment. The counts cover every exchange since the last Reset, including those already
 * pushed out of the history.
 */
#include "sandbox/exchange_log.h"

namespace agent::sandbox {

void ExchangeLog::Record(std::string_view operation, const httplib::Request& req, int status) {
  // The query as sent: the target after "?" (the server's parameters also hold form bodies).
  const auto mark = req.target.find('?');
  // The copies, which may include a large body, are made before the lock is taken to keep the
  // locked part short.
  Exchange exchange{.operation = std::string(operation),
                    .method = req.method,
                    .path = req.path,
                    .query = mark == std::string::npos ? "" : req.target.substr(mark + 1),
                    .status = status,
                    .body = req.body};
  std::lock_guard lock(mutex_);
  // Numbering under the same lock as the push keeps kept_ sorted by seq.
  exchange.seq = ++last_seq_;
  auto found = counts_.find(operation);
  if (found == counts_.end()) {
    found = counts_.emplace(std::string(operation), std::map<int, std::uint64_t>{}).first;
  }
  ++found->second[status];
  ++total_;
  kept_.push_back(std::move(exchange));
  // Only the history shrinks here; total_ and counts_ stay, which is how ToJson can tell what was
  // dropped.
  if (kept_.size() > capacity_) kept_.pop_front();
}

// last_seq_ is left alone so that a reader still passing an `after` from before the reset gets the
// new exchanges.
void ExchangeLog::Reset() {
  std::lock_guard lock(mutex_);
  kept_.clear();
  counts_.clear();
  total_ = 0;
}

json::Value ExchangeLog::ToJson(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  json::List exchanges;
  for (const Exchange& e : kept_) {
    if (e.seq <= after) continue;
    httplib::Params decoded;
    httplib::detail::parse_query_text(e.query, decoded);
    json::Map params;
    for (const auto& [key, value] : decoded) params.Set(key, value);
    exchanges.push_back(json::Map{{"seq", static_cast<double>(e.seq)},
                                  {"operation", e.operation},
                                  {"method", e.method},
                                  {"path", e.path},
                                  {"query", e.query},
                                  {"params", std::move(params)},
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
  // With a capacity of 10,000 and 10,003 exchanges recorded, "dropped" is 3. It does not depend on
  // `after`.
  return json::Map{{"exchanges", std::move(exchanges)},
                   {"total", static_cast<double>(total_)},
                   {"dropped", static_cast<double>(total_ - kept_.size())},
                   {"counts", std::move(counts)}};
}

}  // namespace agent::sandbox
