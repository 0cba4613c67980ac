#include "sandbox/exchange_log.h"

namespace agent::sandbox {

void ExchangeLog::Record(std::string_view operation, const httplib::Request& req, int status) {
  // The query as sent: the target after "?" (the server's parameters also hold form bodies).
  const auto mark = req.target.find('?');
  Exchange exchange{.operation = std::string(operation),
                    .method = req.method,
                    .path = req.path,
                    .query = mark == std::string::npos ? "" : req.target.substr(mark + 1),
                    .status = status,
                    .body = req.body};
  std::lock_guard lock(mutex_);
  exchange.seq = ++last_seq_;
  ++total_;
  recent_.push_back(std::move(exchange));
  if (recent_.size() > kLimit) recent_.pop_front();
}

void ExchangeLog::Clear() {
  std::lock_guard lock(mutex_);
  recent_.clear();
  total_ = 0;
}

json::Value ExchangeLog::Snapshot(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  json::List exchanges;
  for (const Exchange& e : recent_) {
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
  return json::Map{{"total", static_cast<double>(total_)}, {"exchanges", std::move(exchanges)}};
}

}  // namespace agent::sandbox
