#include "sandbox/gateway.h"

#include "sandbox/reply.h"

namespace agent::sandbox {

httplib::Server::Handler Gateway::Wrap(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    Serve(req, res, handler);
  };
}

void Gateway::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

bool Gateway::Delay(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void Gateway::Serve(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
  const FaultPlan plan = faults_.Next(req.path);
  if (plan.delay.count() > 0 && !Delay(plan.delay)) {
    ReplyApiError(res, 503, "the server is stopping");
  } else if (plan.status) {
    ReplyApiError(res, *plan.status, "injected fault");
  } else if (!Authorized(credentials_, req)) {
    ReplyApiError(res, 401);
    if (credentials_.basic) res.set_header("WWW-Authenticate", "Basic realm=\"sandbox\"");
  } else {
    handler(req, res);
    if (plan.body) SpoilBody(*plan.body, res);
  }
  log_.Record(req, res.status);
}

}  // namespace agent::sandbox
