#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/context.h"
#include "base/error.h"
#include "message/message.h"
#include "runtime/value.h"

namespace agent::message {

/// The answer to one posted envelope: its ID and the sink's verdict.
struct Answer {
  std::string id;
  Status verdict;
};

/// Sends batches in envelopes that answer on the outbox's own queues, and matches the answers to
/// the envelopes by ID, so that a generator can have several batches out at once and still learn
/// the fate of each.
///
/// The answer queues have room for far more answers than a generator keeps envelopes out, so a
/// sink answering never blocks: a generator blocked on a full pipeline queue while its sinks wait
/// to answer would otherwise deadlock. Used from one thread (the generator's).
class Outbox {
 public:
  /// Sends `batch` on `out` in a new envelope, blocking while `out` is full; returns the
  /// envelope's ID, or an error when `out` is closed.
  Result<std::string> Post(runtime::Value batch, Queue& out);

  /// Waits for the next answer to a posted envelope that has none yet, or for the end of `ctx`
  /// (returned as its error, after logging "context done"). A further answer to an envelope
  /// already answered (a generator feeding several paths gets one per path) is dropped.
  Result<Answer> Next(const Context& ctx);

  /// Envelopes posted and not yet answered.
  std::size_t Pending() const { return pending_.size(); }

 private:
  static constexpr std::size_t kAnswerRoom = 4096;

  std::unordered_set<std::string> pending_;
  QueuePtr success_ = std::make_shared<Queue>(kAnswerRoom);
  QueuePtr errors_ = std::make_shared<Queue>(kAnswerRoom);
};

}  // namespace agent::message
