/*
 * Turns JSON rules into scripted faults, picks those that apply to a request and writes the
 * resulting answer. ParseScriptedFault checks a rule, Add stores it, Next combines the matching
 * rules into a plan and ReplyScripted renders the plan's answer. The rule list and the injection
 * counter are shared between threads and are touched only under the mutex. Nothing here sleeps:
 * the caller has to wait out the delay of the plan.
 */
#include "sandbox/scripted_faults.h"

#include <algorithm>

#include "sandbox/reply.h"

namespace agent::sandbox {
namespace {

// Read in both directions: ParseScriptedFault searches by name, ToJson by value. Each ScriptedBody
// needs a row, because ToJson dereferences its search result without checking for the end.
constexpr std::pair<ScriptedBody, std::string_view> kBodies[] = {
    {ScriptedBody::kError, "error"},
    {ScriptedBody::kNone, "none"},
    {ScriptedBody::kHtml, "html"},
    {ScriptedBody::kRaw, "raw"},
};

// An absent or null key gives an empty optional, not an error. The range is tested before the cast
// because converting a double that does not fit the integer type is undefined; `min` must
// therefore not be negative. The round trip then refuses fractions: 2.5 becomes 2, which differs
// from 2.5.
Result<std::optional<std::uint64_t>> WholeNumber(const json::Value& object, std::string_view key,
                                                 double min, double max) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return std::optional<std::uint64_t>();
  const double* n = v->AsNumber();
  if (n == nullptr || *n < min || *n > max ||
      *n != static_cast<double>(static_cast<std::uint64_t>(*n))) {
    return Err(Errorf("\"{}\" must be a whole number from {} to {}", key, min, max));
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*n));
}

// Absent, null and "" all come back as an empty string, so callers treat them alike.
Result<std::string> Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return std::string();
  if (!v->IsString()) return Err(Errorf("\"{}\" must be text", key));
  return *v->AsString();
}

}  // namespace

// Fields are checked one after another and the first bad one is reported. Keys that are not looked
// up here are ignored.
Result<ScriptedFault> ParseScriptedFault(const json::Value& value,
                                         const std::vector<std::string>& operations) {
  if (!value.IsMap()) return Err("a fault must be an object");
  ScriptedFault fault;
  AGENT_TRY_ASSIGN(fault.operation, Text(value, "operation"));
  if (!fault.operation.empty() &&
      std::find(operations.begin(), operations.end(), fault.operation) == operations.end()) {
    return Err(Errorf("unknown operation \"{}\": use one of {}", fault.operation,
                      fmt::join(operations, ", ")));
  }
  AGENT_TRY_ASSIGN(const std::optional<std::uint64_t> status,
                   WholeNumber(value, "status", 200, 599));
  if (status) fault.status = static_cast<int>(*status);
  AGENT_TRY_ASSIGN(const std::optional<std::uint64_t> latency,
                   WholeNumber(value, "latency_ms", 0, 600'000));
  fault.latency = std::chrono::milliseconds(latency.value_or(0));
  // Such a rule would have no effect, so an explicit "latency_ms" of 0 without a status is refused
  // too.
  if (!fault.status && fault.latency.count() == 0) {
    return Err("a fault needs a \"status\" or a \"latency_ms\"");
  }
  AGENT_TRY_ASSIGN(const std::string body, Text(value, "body"));
  if (!body.empty()) {
    const auto found = std::find_if(std::begin(kBodies), std::end(kBodies),
                                    [&](const auto& b) { return b.second == body; });
    if (found == std::end(kBodies)) {
      return Err(Errorf("unknown body \"{}\": use error, none, html or raw", body));
    }
    fault.body = found->first;
  }
  AGENT_TRY_ASSIGN(fault.text, Text(value, "text"));
  AGENT_TRY_ASSIGN(std::string content_type, Text(value, "content_type"));
  // Assigned only when given, so that the default type of ScriptedFault survives.
  if (!content_type.empty()) fault.content_type = std::move(content_type);
  AGENT_TRY_ASSIGN(fault.location, Text(value, "location"));
  // The upper limit lies below 2^53, so a double holds each whole number in the range exactly.
  AGENT_TRY_ASSIGN(fault.remaining, WholeNumber(value, "count", 0, 1e15));
  return fault;
}

// Operation, latency and body are written even at their defaults; the other keys appear only when
// they are set or, for the content type, when the body is raw.
json::Value ToJson(const ScriptedFault& fault) {
  const auto body = std::find_if(std::begin(kBodies), std::end(kBodies),
                                 [&](const auto& b) { return b.first == fault.body; });
  json::Map out{{"operation", fault.operation},
                {"latency_ms", static_cast<double>(fault.latency.count())},
                {"body", body->second}};
  if (fault.status) out.Set("status", *fault.status);
  if (!fault.text.empty()) out.Set("text", fault.text);
  if (fault.body == ScriptedBody::kRaw) out.Set("content_type", fault.content_type);
  if (!fault.location.empty()) out.Set("location", fault.location);
  if (fault.remaining) out.Set("count", static_cast<double>(*fault.remaining));
  return out;
}

void ScriptedFaults::Add(ScriptedFault fault) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(fault));
}

void ScriptedFaults::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

// Returns a copy, so the caller can walk it without the lock while Next changes the originals.
std::vector<ScriptedFault> ScriptedFaults::Rules() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

std::uint64_t ScriptedFaults::injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

// Matching and counting happen under one lock, so two simultaneous requests cannot both use a rule
// with one answer left. Take three rules for one operation: 100 ms alone, 502 with 50 ms and count
// 1, and 503. The first request gets 150 ms and 502; the second gets 100 ms and 503.
ScriptedPlan ScriptedFaults::Next(std::string_view operation) {
  std::lock_guard lock(mutex_);
  ScriptedPlan plan;
  if (rules_.empty()) return plan;
  for (ScriptedFault& rule : rules_) {
    if (!rule.operation.empty() && rule.operation != operation) continue;
    // Once an answer is chosen, later rules with a status are passed over whole: their count is
    // not spent and their latency is not added.
    if (rule.status && plan.answer) continue;
    if (rule.remaining) --*rule.remaining;
    // Counts rules applied, not requests: a latency rule and a status rule hitting one request add
    // 2.
    ++injected_;
    plan.delay += rule.latency;
    // Copied, because the rule itself may be erased below before the caller uses the plan.
    if (rule.status) plan.answer = rule;
  }
  // Done after the loop, since erasing inside it would invalidate the iterators it runs on.
  std::erase_if(rules_, [](const ScriptedFault& r) { return r.remaining && *r.remaining == 0; });
  return plan;
}

void ReplyScripted(const ScriptedFault& fault, httplib::Response& res,
                   const ErrorReply& error_reply) {
  const int status = fault.status.value_or(500);
  switch (fault.body) {
    case ScriptedBody::kError:
      // Below 400 the callback is not called, so a 302 carries just its status and, if set, the
      // location.
      if (status >= 400) {
        error_reply(res, status, fault.text.empty() ? "injected fault" : fault.text);
      }
      break;
    case ScriptedBody::kNone:
      // Said outright, so that the server does not fill the empty body of an error status.
      res.set_header("Content-Length", "0");
      break;
    case ScriptedBody::kHtml:
      res.set_content(HtmlErrorPage(status), "text/html");
      break;
    case ScriptedBody::kRaw:
      res.set_content(fault.text, fault.content_type);
      break;
  }
  // Set after the body, so the scripted status wins over one the callback may have set.
  res.status = status;
  if (!fault.location.empty()) res.set_header("Location", fault.location);
}

// The status line fills both title and heading: 502 gives "502 Bad Gateway", a code without a
// phrase "418 Error".
std::string HtmlErrorPage(int status) {
  const std::string line = fmt::format("{} {}", status, ReasonPhrase(status));
  return fmt::format(
      "<html>\r\n<head><title>{0}</title></head>\r\n<body>\r\n<center><h1>{0}</h1></center>\r\n"
      "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
      line);
}

}  // namespace agent::sandbox
