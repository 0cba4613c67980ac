#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "base/error.h"
#include "json/value.h"

namespace agent::sandbox {

enum class FaultKind {
  kStatus,    // answer with an error status and the emulated product's failure body
  kLatency,   // answer late
  kTruncate,  // a complete response whose JSON body is cut in half
  kInvalid,   // a complete response whose body is not JSON
  kDrop,      // close the connection half-way through the body
  // Answers given instead of the handler's (the request never reaches the emulated product):
  kReply,      // a scripted status, content type and body, e.g. a 503 with no body at all
  kRedirect,   // a 3xx with a Location header
  kNoContent,  // 204 and nothing else
  kHtml,       // an HTML page where JSON was expected, as proxies and login pages send
  // A spoiled answer of the handler:
  kUnwrap,  // a JSON object answer replaced by its first member that is an object
  // No answer at all: the request is held, as by a server that accepted the connection and hangs.
  kSilent,
};

std::string_view Name(FaultKind kind);

/// One fault to inject into the emulated APIs (never into the control endpoint).
struct FaultRule {
  FaultKind kind = FaultKind::kStatus;
  int status = 500;                        // kStatus
  std::chrono::milliseconds latency{0};    // kLatency
  std::optional<std::uint64_t> remaining;  // requests left to hit; none: no end
  double rate = 1.0;                       // share of matching requests hit
  std::string path;                        // path prefix; empty: every API path
  std::uint64_t skip = 0;                  // matching requests to let through before the first hit
  std::string body;                        // kReply, kHtml: the body to answer
  std::string content_type;                // kReply: its content type
  std::string location;                    // kRedirect: the Location header
};

/// {"kind": "status", "status": 502, "count": 2, "rate": 1, "path": "/api/v2/feeds",
///  "latency_ms": 0, "after": 0}; only "kind" is required. kReply also reads "body" and
/// "content_type", kHtml "body", kRedirect "location".
Result<FaultRule> ParseFaultRule(const json::Value& value);
json::Value ToJson(const FaultRule& rule);

/// What to do to one response.
struct FaultPlan {
  std::chrono::milliseconds delay{0};
  std::optional<int> status;
  std::optional<FaultKind> body;    // kTruncate, kInvalid, kDrop or kUnwrap
  std::optional<FaultRule> answer;  // kReply, kRedirect, kNoContent or kHtml
  /// kSilent: hold the request unanswered while the injector's clearings still number this.
  std::optional<std::uint64_t> hold;
};

/// Decides, request by request, which faults hit. Rules are tried in the order they were added;
/// latencies add up, and the first status or body fault that hits wins. Rules with a count are
/// deterministic ("fail the next 2 requests with 503"); rates draw from a generator seeded once,
/// so one sequence of requests meets one sequence of faults.
class FaultInjector {
 public:
  explicit FaultInjector(std::uint64_t seed) : random_(seed) {}

  void Add(FaultRule rule);
  /// Removes every rule, which also releases the requests that silent rules hold.
  void Clear();
  std::vector<FaultRule> Rules() const;
  std::uint64_t injected() const;
  /// How many times the rules were cleared: a request held by a silent rule waits until it
  /// changes.
  std::uint64_t clearings() const;

  FaultPlan Next(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::mt19937_64 random_;
  std::uint64_t injected_ = 0;
  std::uint64_t clearings_ = 0;
};

/// Spoils a ready response as `kind` says (kTruncate, kInvalid, kDrop or kUnwrap).
void SpoilBody(FaultKind kind, httplib::Response& res);

/// Writes the answer an answering rule (kReply, kRedirect, kNoContent, kHtml) scripts, marked
/// with the reason "scripted" so the server keeps an empty body empty.
void ScriptedAnswer(const FaultRule& rule, httplib::Response& res);

}  // namespace agent::sandbox
