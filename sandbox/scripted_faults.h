#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <httplib.h>

#include "base/error.h"
#include "json/value.h"

namespace agent::sandbox {

/// How a scripted answer fills its body.
enum class ScriptedBody {
  kError,  // the product's own error body (none below status 400)
  kNone,   // no body at all (not even the server's filler for an error status)
  kHtml,   // an HTML error page, as a proxy in front of the product sends one
  kRaw,    // `text` as it stands, with `content_type`
};

/// One hostile answer of an emulated product to one of its operations, in the product's own
/// terms (the gateway's faults know only paths and the platform's error body). A rule with a
/// status replaces the product's answer; a rule with only a latency delays it.
struct ScriptedFault {
  std::string operation;  // one of the product's operation names; empty: every operation
  std::chrono::milliseconds latency{0};
  std::optional<int> status;  // 200 to 599
  ScriptedBody body = ScriptedBody::kError;
  std::string text;                               // kRaw: the body; kError: the error's details
  std::string content_type = "application/json";  // kRaw
  std::string location;                           // sent as "Location" when not empty
  std::optional<std::uint64_t> remaining;         // answers left; none: no end
};

/// {"operation": "delete", "status": 502, "body": "html", "count": 1, "latency_ms": 0,
///  "text": "[]", "content_type": "application/json", "location": "/elsewhere"}: "status" or
/// "latency_ms" is required, the rest optional; `operations` are the names "operation" may take.
Result<ScriptedFault> ParseScriptedFault(const json::Value& value,
                                         const std::vector<std::string>& operations);
json::Value ToJson(const ScriptedFault& fault);

/// What to do to one request: wait `delay`, then give `answer` when set, else answer as usual.
struct ScriptedPlan {
  std::chrono::milliseconds delay{0};
  std::optional<ScriptedFault> answer;
};

/// The scripted faults of one product. Rules are tried in the order they were added: latencies
/// add up, and the first rule with a status decides the answer. A rule with a count is dropped
/// once spent.
class ScriptedFaults {
 public:
  explicit ScriptedFaults(std::vector<std::string> operations)
      : operations_(std::move(operations)) {}

  const std::vector<std::string>& operations() const { return operations_; }

  void Add(ScriptedFault fault);
  void Clear();
  std::vector<ScriptedFault> Rules() const;
  std::uint64_t injected() const;

  ScriptedPlan Next(std::string_view operation);

 private:
  const std::vector<std::string> operations_;
  mutable std::mutex mutex_;
  std::vector<ScriptedFault> rules_;
  std::uint64_t injected_ = 0;
};

/// Writes a product's error answer: the status and its own error body carrying `details`.
using ErrorReply = std::function<void(httplib::Response&, int status, std::string_view details)>;

/// Writes the answer of `fault` (which has a status) into `res`.
void ReplyScripted(const ScriptedFault& fault, httplib::Response& res,
                   const ErrorReply& error_reply);

/// The error page a reverse proxy in front of a product sends for `status`.
std::string HtmlErrorPage(int status);

}  // namespace agent::sandbox
