/*
 * Holds a process-wide switch that RefuseRequests turns on for its lifetime; while it is on,
 * RefuseRequest records requests in a shared list under a mutex.
 */
#include "transport/rest/request_gate.h"

#include <atomic>
#include <mutex>

namespace agent::rest {
namespace {

std::atomic<bool> g_refusing{false};
std::mutex g_mu;
std::vector<std::string> g_refused;

}  // namespace

const Error& ErrRequestsRefused() {
  static const Error err("requests are refused during a configuration check");
  return err;
}

RefuseRequests::RefuseRequests() {
  std::lock_guard lock(g_mu);
  g_refused.clear();
  g_refusing = true;
}

RefuseRequests::~RefuseRequests() { g_refusing = false; }

std::vector<std::string> RefuseRequests::Refused() const {
  std::lock_guard lock(g_mu);
  return g_refused;
}

bool RefuseRequest(const std::string& request) {
  // The atomic flag is read first, so ordinary requests pass without taking the lock.
  if (!g_refusing) return false;
  std::lock_guard lock(g_mu);
  g_refused.push_back(request);
  return true;
}

}  // namespace agent::rest
