#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "domain/states.h"
#include "domain/uuid.h"

namespace agent::domain {

/// The failure rows of one delivery target that are still to be resent.
struct WaitingFailures {
  /// Rows not yet resent successfully.
  std::int64_t Waiting = 0;
  /// Of those, the rows past the five-minute hold-off: the failed-feeds generator resends them at
  /// its next run.
  std::int64_t Due = 0;
  /// Failure time of the oldest waiting row, microseconds since the Unix epoch.
  std::optional<std::int64_t> Oldest;

  friend bool operator==(const WaitingFailures&, const WaitingFailures&) = default;
};

/// How far one delivery target is behind the store.
struct TargetLag {
  std::string Name;
  /// The target's cursor, microseconds since the Unix epoch.
  std::int64_t Cursor = 0;
  /// Stored indicators updated after the cursor: what the target has still to receive.
  std::int64_t Backlog = 0;
  /// Update time of the oldest of them; absent when the backlog is empty.
  std::optional<std::int64_t> OldestUndelivered;
  WaitingFailures Failures;

  friend bool operator==(const TargetLag&, const TargetLag&) = default;
};

/// One failure row of a target, with the stored indicator it concerns.
struct FailureEntry {
  UUID FeedID;
  /// Type and value of the stored indicator; empty when it is no longer stored.
  std::string Type;
  std::string Value;
  /// True once a resend succeeded.
  bool Sent = false;
  /// Time of the last failure (or of the successful resend), microseconds since the Unix epoch.
  std::int64_t ErrorDate = 0;
  std::string ErrorMsg;

  friend bool operator==(const FailureEntry&, const FailureEntry&) = default;
};

/// The download states of the platform generators and what the store holds.
struct StoreSummary {
  /// Absent until the feeds download first ran.
  std::optional<FeedsState> Feeds;
  /// Absent until the domains download first ran.
  std::optional<DomainsState> Domains;
  std::int64_t Stored = 0;
  /// Update time of the newest stored indicator; absent when nothing is stored.
  std::optional<std::int64_t> NewestStored;
};

/// The failure rows of one target that an operation takes: those of the named indicators, or
/// every row of the target when `Ids` is empty.
struct FailureSelection {
  std::string Target;
  std::vector<UUID> Ids;
};

/// What operators read and change about delivery targets while the agent runs: their lag, their
/// failure rows and their cursors. Never creates a row or a table. Each write is one short
/// transaction that the generators pick up at their next run.
class TargetsRepo {
 public:
  virtual ~TargetsRepo() = default;

  /// The names of the targets that have a cursor, in name order.
  virtual Result<std::vector<std::string>> Names(const Context& ctx) = 0;
  /// The lag of target `name`. A target without a cursor row has received nothing yet: its
  /// generator creates the row at 0 on its first run.
  virtual Result<TargetLag> Lag(const Context& ctx, std::string_view name) = 0;
  /// The waiting failure rows of target `name` alone.
  virtual Result<WaitingFailures> Failures(const Context& ctx, std::string_view name) = 0;
  /// The download states and the number of stored indicators.
  virtual Result<StoreSummary> Summary(const Context& ctx) = 0;
  /// Stored indicators updated after `from`.
  virtual Result<std::int64_t> CountAfter(const Context& ctx, std::int64_t from) = 0;

  /// Hands each failure row of the selection to `each`, oldest failure first; rows already resent
  /// successfully only with `with_sent`.
  virtual Status ListFailures(const Context& ctx, const FailureSelection& selection, bool with_sent,
                              const std::function<void(const FailureEntry&)>& each) = 0;
  /// Makes the waiting failures of the selection due now: their failure time moves back past the
  /// hold-off (an older one stays). All or nothing: an indicator of the selection without a
  /// waiting failure for the target fails the call and changes nothing. Returns the rows changed.
  virtual Result<std::int64_t> RetryFailures(const Context& ctx,
                                             const FailureSelection& selection) = 0;
  /// Deletes the failure rows of the selection, resent or not; all or nothing as RetryFailures.
  virtual Result<std::int64_t> PurgeFailures(const Context& ctx,
                                             const FailureSelection& selection) = 0;
  /// Sets the cursor of target `name` to `from`; "record not found" when it has no cursor.
  virtual Status MoveCursor(const Context& ctx, std::string_view name, std::int64_t from) = 0;
};

/// Names the indicators of a selection that have no matching failure row for its target.
struct UnknownFailures {
  std::string Target;
  std::vector<UUID> Ids;
  std::string Error() const;
};

}  // namespace agent::domain
