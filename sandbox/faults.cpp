/*
 * Turns JSON descriptions of faults into rules, decides which rules hit a request, and carries out
 * hits on the response. ParseFaultRule validates a rule and fills in its defaults, which
 * ScriptedAnswer later relies on. FaultInjector holds the rules, their counters and the random
 * generator under one mutex. Next uses up those counters as it matches, so it should be called
 * once per request. The plan it returns holds copies, so it stays usable after the lock is
 * released or the rules are cleared.
 */
#include "sandbox/faults.h"

#include <algorithm>
#include <memory>

#include "json/json.h"

namespace agent::sandbox {
namespace {

// ParseFaultRule looks kinds up by text and Name by value, so a new kind needs an entry here to be
// accepted and reported. The list in the parser's error message is separate and must be kept in
// step.
constexpr std::pair<FaultKind, std::string_view> kKinds[] = {
    {FaultKind::kStatus, "status"},     {FaultKind::kLatency, "latency"},
    {FaultKind::kTruncate, "truncate"}, {FaultKind::kInvalid, "invalid"},
    {FaultKind::kDrop, "drop"},         {FaultKind::kReply, "reply"},
    {FaultKind::kRedirect, "redirect"}, {FaultKind::kNoContent, "no_content"},
    {FaultKind::kHtml, "html"},         {FaultKind::kUnwrap, "unwrap"},
    {FaultKind::kSilent, "silent"},
};

constexpr std::string_view kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><h1>Bad Gateway</h1><p>The upstream server is unavailable.</p></body></html>\n";

// Kinds that replace the handler's answer. Their status matters, so the parser checks its range
// and ToJson reports it; Next lists the same kinds in its switch.
bool Answers(FaultKind kind) {
  return kind == FaultKind::kReply || kind == FaultKind::kRedirect ||
         kind == FaultKind::kNoContent || kind == FaultKind::kHtml;
}

// The status a rule answers when it names none, and the range it may name.
struct StatusRange {
  int fallback;
  int low;
  int high;
};

// The default row is enforced for kStatus only. For the other kinds that reach it, such as
// kLatency, it merely supplies a status to store.
StatusRange StatusesOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::kReply:
      return {200, 100, 599};
    case FaultKind::kRedirect:
      return {302, 300, 399};
    case FaultKind::kNoContent:
      return {204, 204, 204};
    case FaultKind::kHtml:
      return {200, 200, 599};
    default:
      return {500, 400, 599};
  }
}

// A missing key and a null both give an empty string, so callers cannot tell them from an explicit
// "".
Result<std::string> Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return std::string();
  if (!v->IsString()) return Err(Errorf("\"{}\" must be text", key));
  return *v->AsString();
}

Result<double> Number(const json::Value& object, std::string_view key, double fallback) {
  const json::Value* v = object.Find(key);
  if (v == nullptr || v->IsNull()) return fallback;
  if (!v->IsNumber()) return Err(Errorf("\"{}\" must be a number", key));
  return *v->AsNumber();
}

Result<std::uint64_t> Count(const json::Value& object, std::string_view key, double fallback,
                            double max) {
  AGENT_TRY_ASSIGN(const double n, Number(object, key, fallback));
  // The range is tested first because converting a double that does not fit the integer type is
  // undefined. The round trip then rejects fractions: 2.5 becomes 2, which is not equal to 2.5.
  if (n < 0 || n > max || n != static_cast<double>(static_cast<std::uint64_t>(n))) {
    return Err(Errorf("\"{}\" must be a whole number from 0 to {}", key, max));
  }
  return static_cast<std::uint64_t>(n);
}

}  // namespace

std::string_view Name(FaultKind kind) {
  for (const auto& [k, name] : kKinds) {
    if (k == kind) return name;
  }
  return "unknown";
}

Result<FaultRule> ParseFaultRule(const json::Value& value) {
  if (!value.IsMap()) return Err("a fault must be an object");
  const json::Value* kind = value.Find("kind");
  if (kind == nullptr || !kind->IsString()) return Err("a fault needs a text \"kind\"");
  FaultRule rule;
  const auto found = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const auto& k) { return k.second == *kind->AsString(); });
  if (found == std::end(kKinds)) {
    return Err(
        Errorf("unknown fault kind \"{}\": use status, latency, truncate, invalid, drop, reply, "
               "redirect, no_content, html, unwrap or silent",
               *kind->AsString()));
  }
  rule.kind = found->first;
  const StatusRange statuses = StatusesOf(rule.kind);
  // The limit of 599 holds for every kind, while the narrower range below applies only where the
  // status is used.
  AGENT_TRY_ASSIGN(const std::uint64_t status, Count(value, "status", statuses.fallback, 599));
  const bool checked = rule.kind == FaultKind::kStatus || Answers(rule.kind);
  if (checked && (status < static_cast<std::uint64_t>(statuses.low) ||
                  status > static_cast<std::uint64_t>(statuses.high))) {
    return Err(Errorf("\"status\" of a {} fault must lie from {} to {}", Name(rule.kind),
                      statuses.low, statuses.high));
  }
  rule.status = static_cast<int>(status);
  AGENT_TRY_ASSIGN(const std::uint64_t latency, Count(value, "latency_ms", 0, 600'000));
  rule.latency = std::chrono::milliseconds(latency);
  // Without a count, `remaining` stays unset, and Next then never retires the rule.
  if (const json::Value* count = value.Find("count"); count != nullptr && !count->IsNull()) {
    AGENT_TRY_ASSIGN(rule.remaining, Count(value, "count", 0, 1e15));
  }
  AGENT_TRY_ASSIGN(rule.rate, Number(value, "rate", 1.0));
  // Written as a negated range so that NaN, which fails every comparison, is rejected too.
  if (!(rule.rate >= 0 && rule.rate <= 1)) return Err("\"rate\" must lie between 0 and 1");
  if (const json::Value* path = value.Find("path"); path != nullptr && !path->IsNull()) {
    if (!path->IsString()) return Err("\"path\" must be text");
    rule.path = *path->AsString();
  }
  AGENT_TRY_ASSIGN(rule.skip, Count(value, "after", 0, 1e15));
  AGENT_TRY_ASSIGN(rule.body, Text(value, "body"));
  AGENT_TRY_ASSIGN(rule.content_type, Text(value, "content_type"));
  AGENT_TRY_ASSIGN(rule.location, Text(value, "location"));
  // A reply with no body keeps its content type empty, matching ScriptedAnswer, which sets no
  // content for it.
  if (rule.kind == FaultKind::kReply && rule.content_type.empty() && !rule.body.empty()) {
    rule.content_type = "application/json";
  }
  if (rule.kind == FaultKind::kHtml && rule.body.empty()) rule.body = kHtmlPage;
  if (rule.kind == FaultKind::kRedirect && rule.location.empty()) rule.location = "/moved";
  return rule;
}

// The counters are reported as they stand: a rule taken from Rules() after some requests shows the
// skips and hits it has left, not the numbers it was created with.
json::Value ToJson(const FaultRule& rule) {
  json::Map out{{"kind", Name(rule.kind)}, {"rate", rule.rate}, {"path", rule.path}};
  if (rule.kind == FaultKind::kStatus || Answers(rule.kind)) out.Set("status", rule.status);
  if (rule.skip > 0) out.Set("after", static_cast<double>(rule.skip));
  if (!rule.body.empty()) out.Set("body", rule.body);
  if (!rule.content_type.empty()) out.Set("content_type", rule.content_type);
  if (!rule.location.empty()) out.Set("location", rule.location);
  if (rule.kind == FaultKind::kLatency) {
    out.Set("latency_ms", static_cast<double>(rule.latency.count()));
  }
  if (rule.remaining) out.Set("count", static_cast<double>(*rule.remaining));
  return out;
}

void FaultInjector::Add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultInjector::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  // The new number is what releases held requests: it no longer equals the one Next stored in
  // their plan.
  ++clearings_;
}

std::vector<FaultRule> FaultInjector::Rules() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

std::uint64_t FaultInjector::injected() const {
  std::lock_guard lock(mutex_);
  return injected_;
}

std::uint64_t FaultInjector::clearings() const {
  std::lock_guard lock(mutex_);
  return clearings_;
}

// Walks the rules in order and collects their effects in one plan. Latencies add up, so two of 100
// and 200 ms delay the request by 300 ms, while `decided` lets just one other fault through.
FaultPlan FaultInjector::Next(std::string_view path) {
  std::lock_guard lock(mutex_);
  FaultPlan plan;
  bool decided = false;  // a status or body fault already hit
  for (FaultRule& rule : rules_) {
    // A plain text prefix, not a path segment: "/api/v2" also matches "/api/v20". An empty path
    // matches every request.
    if (!path.starts_with(rule.path)) continue;
    const bool spoils = rule.kind != FaultKind::kLatency;
    // Tested before the counters, so a rule that loses to an earlier one keeps its skips and its
    // remaining hits for a later request.
    if (spoils && decided) continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // A rate of 1 draws no random number, so adding such a rule does not by itself shift the
    // sequence other rules draw from. The draw lies in [0, 1), so a rate of 0 never hits.
    if (rule.rate < 1.0 && std::uniform_real_distribution<double>(0, 1)(random_) >= rule.rate) {
      continue;
    }
    if (rule.remaining) --*rule.remaining;
    ++injected_;
    switch (rule.kind) {
      case FaultKind::kLatency:
        plan.delay += rule.latency;
        break;
      case FaultKind::kStatus:
        plan.status = rule.status;
        decided = true;
        break;
      case FaultKind::kReply:
      case FaultKind::kRedirect:
      case FaultKind::kNoContent:
      case FaultKind::kHtml:
        plan.answer = rule;
        decided = true;
        break;
      case FaultKind::kSilent:
        // Read under the mutex that Clear also takes, so a Clear that follows is sure to change
        // the number the request waits on.
        plan.hold = clearings_;
        decided = true;
        break;
      default:
        // The kinds left over spoil the handler's own answer, so only the kind is passed on, for
        // SpoilBody.
        plan.body = rule.kind;
        decided = true;
        break;
    }
  }
  // Used-up rules are removed after the loop, since erasing inside it would invalidate the
  // iteration. A rule with a count of 2 goes to 1, then 0, and disappears at the end of its second
  // hit.
  std::erase_if(rules_, [](const FaultRule& r) { return r.remaining && *r.remaining == 0; });
  return plan;
}

void SpoilBody(FaultKind kind, httplib::Response& res) {
  switch (kind) {
    case FaultKind::kTruncate:
      // The seven bytes {"a":1} become the three bytes {"a and a body of one byte becomes empty.
      res.body.resize(res.body.size() / 2);
      break;
    case FaultKind::kInvalid: {
      // A stray comma after the opening bracket breaks every object and array, empty ones too.
      std::string spoiled;
      // {"a":1} becomes {,"a":1} and [] becomes [,] while an empty body becomes a lone comma.
      spoiled.reserve(res.body.size() + 1);
      if (!res.body.empty()) spoiled.push_back(res.body.front());
      spoiled.push_back(',');
      if (res.body.size() > 1) spoiled.append(std::string_view(res.body).substr(1));
      res.body = std::move(spoiled);
      break;
    }
    case FaultKind::kDrop: {
      // The headers promise the whole body; half of it is sent, then the connection closes.
      auto body = std::make_shared<std::string>(std::move(res.body));
      res.body.clear();
      const std::string type = res.get_header_value("Content-Type");
      // Response headers are a multimap and set_content_provider adds a Content-Type itself, so
      // keeping the old entry would send the header twice.
      res.headers.erase("Content-Type");
      const std::size_t half = body->size() / 2;
      res.set_content_provider(
          body->size(), type,
          [body, half](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // Returning false makes the server give up on the response. For a body of 10 bytes,
            // the length announced is 10, the first 5 are written, and the call at offset 5 ends
            // the connection.
            if (offset >= half) return false;
            sink.write(body->data() + offset, std::min(length, half - offset));
            return true;
          });
      break;
    }
    case FaultKind::kUnwrap: {
      const Result<json::Value> body = json::Parse(res.body);
      // A body that is not a JSON object stays as it is, and so does an object in which no member
      // is an object.
      if (!body || !body->IsMap()) break;
      // {"ok":true,"data":{"id":1}} becomes {"id":1}: members that are not objects are passed
      // over, and the first object found ends the search.
      for (const auto& [key, member] : *body->AsMap()) {
        if (!member.IsMap()) continue;
        res.body = json::Encode(member);
        break;
      }
      break;
    }
    default:
      break;
  }
}

void ScriptedAnswer(const FaultRule& rule, httplib::Response& res) {
  res.status = rule.status;
  // The server never sends the reason (it writes the standard phrase); its error handler reads
  // it as "scripted, leave the body as it is".
  res.reason = "scripted";
  switch (rule.kind) {
    case FaultKind::kRedirect:
      res.set_header("Location", rule.location);
      break;
    case FaultKind::kHtml:
      res.set_content(rule.body, "text/html; charset=UTF-8");
      break;
    case FaultKind::kReply:
      // With no body, the content type is not sent either, even when the rule names one.
      if (!rule.body.empty()) res.set_content(rule.body, rule.content_type);
      break;
    // kNoContent ends here: the status set above is its whole answer.
    default:
      break;
  }
}

}  // namespace agent::sandbox
