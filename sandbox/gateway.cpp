#include "sandbox/gateway.h"

#include "sandbox/reply.h"

namespace agent::sandbox {
namespace {

/// How often a held request looks whether its silent rule was lifted: clearing the rules is the
/// fault injector's business, which knows nothing of the requests it made wait.
constexpr auto kHoldPoll = std::chrono::milliseconds(20);

void Fail(const ApiProfile& profile, const httplib::Request& req, httplib::Response& res,
          int status, std::string_view description) {
  if (profile.failure) return profile.failure(req, res, status);
  ReplyApiError(res, status, description);
}

}  // namespace

httplib::Server::Handler Gateway::Wrap(Handler handler) {
  return Wrap(std::move(handler), ApiProfile{}, {});
}

httplib::Server::Handler Gateway::Wrap(Handler handler, ApiProfile profile, std::string operation) {
  return [this, handler = std::move(handler), profile = std::move(profile),
          operation = std::move(operation)](const httplib::Request& req, httplib::Response& res) {
    Serve(req, res, handler, profile, operation);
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

void Gateway::Hold(std::uint64_t clearings) {
  std::unique_lock lock(mutex_);
  while (!stopping_ && faults_.clearings() == clearings) wake_.wait_for(lock, kHoldPoll);
}

void Gateway::Serve(const httplib::Request& req, httplib::Response& res, const Handler& handler,
                    const ApiProfile& profile, std::string_view operation) {
  const FaultPlan plan = faults_.Next(req.path);
  if (plan.delay.count() > 0 && !Delay(plan.delay)) {
    Fail(profile, req, res, 503, "the server is stopping");
  } else if (plan.hold) {
    // Whoever sent it has most likely given up by now; the product never saw it.
    Hold(*plan.hold);
    Fail(profile, req, res, 503, "the request was held unanswered");
  } else if (plan.status) {
    Fail(profile, req, res, *plan.status, "injected fault");
  } else if (plan.answer) {
    ScriptedAnswer(*plan.answer, res);
  } else if (!Authorized(credentials_, req)) {
    Fail(profile, req, res, profile.unauthorized_status, {});
    if (credentials_.basic) res.set_header("WWW-Authenticate", "Basic realm=\"sandbox\"");
  } else {
    handler(req, res);
    if (plan.body) SpoilBody(*plan.body, res);
  }
  log_.Record(req, res.status);
  if (profile.exchanges != nullptr) profile.exchanges->Record(operation, req, res.status);
}

}  // namespace agent::sandbox
