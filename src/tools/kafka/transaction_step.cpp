#include "tools/kafka/transaction_step.h"

#include <fmt/format.h>

#include <algorithm>

namespace agent::kafka {
namespace {

/// The longest one call blocks, so that the end of the context is seen within about this.
constexpr std::chrono::milliseconds kSlice{1000};
/// The pause before a retriable call is made again, so that one that fails at once does not spin.
constexpr std::chrono::milliseconds kRetryPause{100};

}  // namespace

TxnAction ActionFor(bool retriable, bool requires_abort, bool fatal) {
  if (fatal) return TxnAction::kReplace;
  if (requires_abort) return TxnAction::kAbort;
  if (retriable) return TxnAction::kRetry;
  return TxnAction::kReplace;
}

Status RunTxnStep(const Context& ctx, std::string_view step, const TxnCall& call,
                  std::chrono::milliseconds budget) {
  using std::chrono::milliseconds;
  const auto until = Clock::now() + budget;
  for (;;) {
    if (auto ended = ctx.Err()) return Err(Error::Wrap(step, *ended));
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    const auto slice = std::clamp(left, milliseconds(1), kSlice);
    rd_kafka_error_t* error = call(static_cast<int>(slice.count()));
    if (error == nullptr) return {};
    const TxnAction action = ActionFor(rd_kafka_error_is_retriable(error) != 0,
                                       rd_kafka_error_txn_requires_abort(error) != 0,
                                       rd_kafka_error_is_fatal(error) != 0);
    TxnFailure failure{fmt::format("{}: {}", step, rd_kafka_error_string(error)), action};
    rd_kafka_error_destroy(error);
    if (action != TxnAction::kRetry || Clock::now() >= until) {
      return Err(Error::From(std::move(failure)));
    }
    ctx.WaitFor(kRetryPause);
  }
}

TxnAction ActionOf(const Error& failed_step) {
  const auto* failure = failed_step.As<TxnFailure>();
  return failure != nullptr ? failure->action : TxnAction::kRetry;
}

}  // namespace agent::kafka
