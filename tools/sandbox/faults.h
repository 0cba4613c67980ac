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
  kStatus,    // answer with an error status and the platform's failure body
  kLatency,   // answer late
  kTruncate,  // a complete response whose JSON body is cut in half
  kInvalid,   // a complete response whose body is not JSON
  kDrop,      // close the connection half-way through the body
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
};

/// {"kind": "status", "status": 502, "count": 2, "rate": 1, "path": "/api/v2/feeds",
///  "latency_ms": 0}; only "kind" is required.
Result<FaultRule> ParseFaultRule(const json::Value& value);
json::Value ToJson(const FaultRule& rule);

/// What to do to one response.
struct FaultPlan {
  std::chrono::milliseconds delay{0};
  std::optional<int> status;
  std::optional<FaultKind> body;  // kTruncate, kInvalid or kDrop
};

/// Decides, request by request, which faults hit. Rules are tried in the order they were added;
/// latencies add up, and the first status or body fault that hits wins. Rules with a count are
/// deterministic ("fail the next 2 requests with 503"); rates draw from a generator seeded once,
/// so one sequence of requests meets one sequence of faults.
class FaultInjector {
 public:
  explicit FaultInjector(std::uint64_t seed) : random_(seed) {}

  void Add(FaultRule rule);
  void Clear();
  std::vector<FaultRule> Rules() const;
  std::uint64_t injected() const;

  FaultPlan Next(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  std::mt19937_64 random_;
  std::uint64_t injected_ = 0;
};

/// Spoils a ready response as `kind` says (kTruncate, kInvalid or kDrop).
void SpoilBody(FaultKind kind, httplib::Response& res);

}  // namespace agent::sandbox
