#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "message/message.h"
#include "runtime/payload.h"

namespace agent::message {

/// The answer to one posted batch: the ticket `Post` gave for it, and the sink's error when the
/// batch failed.
struct Answer {
  std::uint64_t ticket = 0;
  std::optional<Error> failure;
};

/// Sends batches in envelopes that each answer on a pair of queues of their own, so that a
/// generator can have several batches out at once and still learn the fate of each: envelope
/// identifiers change at every hop of a pipeline and cannot tell the answers apart, the queues
/// travel with the envelope unchanged.
///
/// Each pair has room for several answers, so a sink never blocks answering: a generator that
/// feeds several paths gets one answer per path, the first counts and the others are dropped
/// with the pair. Used from one thread (the generator's).
class Outbox {
 public:
  /// Sends `batch` on `out` in a new envelope, blocking while `out` is full; returns the ticket
  /// its answer will carry, or an error when `out` is closed.
  Result<std::uint64_t> Post(runtime::Payload batch, Queue& out);

  /// Waits for the next answer to a posted batch that has none yet, or for the end of `ctx`
  /// (returned as its error, after logging "context done").
  Result<Answer> Next(const Context& ctx);

  /// Batches posted and not yet answered.
  std::size_t Pending() const { return pending_.size(); }

 private:
  static constexpr std::size_t kAnswerRoom = 8;

  struct Posted {
    std::uint64_t ticket = 0;
    QueuePtr success;
    QueuePtr errors;
  };

  std::vector<Posted> pending_;
  std::uint64_t last_ticket_ = 0;
};

}  // namespace agent::message
