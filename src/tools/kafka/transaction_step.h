#pragma once

#include <librdkafka/rdkafka.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

// The calls of the client's transactional API, made as its documentation says: a retriable error
// is retried, an abortable one aborts the transaction, a fatal one needs a new client.
namespace agent::kafka {

/// What a failed transactional call asks for.
enum class TxnAction {
  /// The call may be made again (it timed out, the coordinator was busy); a commit or an abort
  /// that timed out goes on in the background until it is.
  kRetry,
  /// The transaction can no longer commit: abort it, and a new one may begin.
  kAbort,
  /// The client can make no transaction ever again (it was fenced, say): it must be replaced.
  kReplace,
};

/// The action for an error the client flags so. Fatal errors need a new client, and so, as the
/// client's documentation advises, do those flagged neither retriable nor abortable.
TxnAction ActionFor(bool retriable, bool requires_abort, bool fatal);

/// A transactional call that failed: "<step>: <reason>", and what to do about it.
struct TxnFailure {
  std::string message;
  TxnAction action = TxnAction::kReplace;
  std::string Error() const { return message; }
};

/// One blocking transactional call of the client, given its time-out in milliseconds.
using TxnCall = std::function<rd_kafka_error_t*(int timeout_ms)>;

/// Makes `call` until it succeeds, fails for a reason other than a retriable one, `budget` has
/// passed or `ctx` ends. Each call is given a short slice of the time left, so that the end of
/// `ctx` is seen soon: the calls are resumable, a repeated call takes up the operation the client
/// goes on with in the background.
///
/// A failure carries a TxnFailure, whose action is kRetry when the budget ran out. When `ctx`
/// ended it carries none and wraps the context's error: the step is unfinished.
Status RunTxnStep(const Context& ctx, std::string_view step, const TxnCall& call,
                  std::chrono::milliseconds budget);

/// The action a failed step asks for: its TxnFailure's, or kRetry for a step its context ended.
TxnAction ActionOf(const Error& failed_step);

}  // namespace agent::kafka
