#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "components/generators/replay/lag_reporter.h"
#include "components/generators/replay/replay_cfg.h"
#include "domain/errors.h"
#include "domain/feed_indicator.h"
#include "json/value.h"
#include "message/outbox.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "service/feeds_service.h"
#include "tools/log/logger.h"

namespace agent::components {

inline constexpr std::string_view kFeedsDBGeneratorSourceName = "feeds_db_generator";

/// Stored indicators turned into the record maps that transforms and delivery sinks work on.
struct FeedRecords {
  /// One map per indicator whose body is a JSON object, in the order read.
  json::List records;
  /// The indicator of each record, in the same order.
  std::vector<domain::UUID> ids;
  /// Indicators left out because their body is not a JSON object, with the reason.
  std::vector<domain::IndicatorError> skipped;
};

/// Decodes each indicator's stored body into a record map; a body that is not JSON, or not an
/// object, is warned about on `logger` and left out.
FeedRecords MakeRecords(const std::vector<domain::FeedIndicator>& feeds, const log::Logger& logger);

/// One error per indicator, all with the same message.
std::vector<domain::IndicatorError> IndicatorErrors(const std::vector<domain::UUID>& ids,
                                                    const std::string& message);

/// The failed indicators of a batch whose delivery failed with `failure`: those the sink named
/// when it reports per-indicator errors, otherwise every indicator of the batch with the
/// failure's text. A sink that names an indicator outside the batch (a mapper rewrote the
/// record's "id") cannot tell which it failed: then the whole batch failed.
std::vector<domain::IndicatorError> FailedIndicators(const Error& failure,
                                                     const std::vector<domain::UUID>& ids);

/// What both stored-feeds generators share: the delayed start, the scheduled runs, the loop of
/// steps within a run with its log lines, and the node's own acknowledgement queues.
class StoredFeedsGenerator : public runtime::GeneratorComponent {
 public:
  /// Pause after a failing step, so that a store that keeps failing does not spin a core.
  static constexpr std::chrono::milliseconds kFailurePause{1000};

  void Generate(const Context& ctx, runtime::Queue& out) override;

 protected:
  /// The log texts of one kind of generator.
  struct Texts {
    std::string_view step_failed;
    std::string_view total_field;
    std::string_view nothing_read;
  };

  StoredFeedsGenerator(std::shared_ptr<service::FeedsService> feeds, Texts texts,
                       std::chrono::nanoseconds failure_pause, LagReporter lag);

  /// Reads the schedule and the start delay; `name` keys the target's cursor and failure rows.
  Status Configure(std::string name, const config::ScheduleCfg& schedule,
                   const config::Duration& delay);
  /// One step of a run: the number of indicators read, 0 when there was nothing to read.
  virtual Result<std::size_t> Step(const Context& ctx, runtime::Queue& out) = 0;
  /// Called as a run begins; nothing by default.
  virtual void RunStarting(const Context& /*ctx*/) {}
  /// Called when a run ends because there was nothing left to read: the target's waiting
  /// failures are counted again for the lag metrics.
  virtual void RunDone(const Context& ctx) { lag_.RefreshFailures(ctx, name_); }
  /// Sends the records down the pipeline and waits for the sink's answer.
  Status Send(const Context& ctx, runtime::Queue& out, json::List records);
  /// Records failure rows for the target, `sent` marking a successful resend, for indicators read
  /// in store generation `read_in`.
  Status Record(const Context& ctx, const std::vector<domain::IndicatorError>& errors, bool sent,
                domain::StoreGeneration read_in);

  std::shared_ptr<service::FeedsService> feeds_;
  std::string name_;
  LagReporter lag_;
  message::Outbox outbox_;

 private:
  void Run(const Context& ctx, runtime::Queue& out);

  Texts texts_;
  std::chrono::nanoseconds failure_pause_;
  std::chrono::nanoseconds interval_{std::chrono::minutes(1)};
  std::chrono::nanoseconds delay_{0};
};

/// Replays the stored indicators to one delivery target, 100 at a time after the target's
/// cursor. The cursor advances past every acknowledged batch; a failed batch is recorded
/// indicator by indicator for the resend, and the cursor advances past it too.
///
/// Up to `kBatchesInFlight` batches are out at once, so that reading and decoding the next pages
/// overlaps the sink's work on the current ones and a sink with several threads has work for
/// each. Answers may come in any order; batches are settled (failures recorded, cursor moved) in
/// the order they were read, so the stored cursor never passes a batch still out. An indicator is
/// never out twice: a page holding one that is still out waits until the window has drained, so
/// a sink never applies an older state of an indicator after a newer one.
///
/// Indicators are read in the order of update time, then id, and the generator remembers the
/// last (time, id) it handed on, so a run of equal times longer than a batch is read whole. The
/// stored cursor holds a time only: after a batch that may end inside a run it stays just before
/// that run's time, so a restart hands on the run's first part again (at least once) rather
/// than lose its rest.
class FeedsDBGenerator final : public StoredFeedsGenerator {
 public:
  explicit FeedsDBGenerator(std::shared_ptr<service::FeedsService> feeds,
                            std::chrono::nanoseconds failure_pause = kFailurePause,
                            LagReporter lag = {});

  Status Init(const config::GeneratorCfg& config) override;

  /// The most indicators one read returns.
  static constexpr std::size_t kPageSize = 100;
  /// The most batches out at once.
  static constexpr std::size_t kBatchesInFlight = 4;

 private:
  /// Where the last settled batch left off, valid while the stored cursor is still the one
  /// written with it, in the same store generation.
  struct Remembered {
    domain::StoreGeneration generation;
    std::int64_t cursor = 0;
    domain::FeedPosition position;
  };
  /// A batch sent and not yet settled.
  struct OutBatch {
    std::uint64_t ticket = 0;
    domain::StoreGeneration generation;
    std::vector<domain::UUID> ids;
    std::size_t read = 0;
    std::int64_t oldest = 0;
    /// The cursor and the position once the batch is settled.
    std::int64_t cursor = 0;
    domain::FeedPosition position;
    bool answered = false;
    std::optional<Error> failure;
  };

  /// The backlog is counted once per run, at its start; batches count it down.
  void RunStarting(const Context& ctx) override { lag_.Refresh(ctx, name_); }
  void RunDone(const Context& ctx) override;

  Result<std::size_t> Step(const Context& ctx, runtime::Queue& out) override;
  /// Reads the next page and sends it. False when nothing was sent: nothing is left to read, or
  /// the page must wait until the batches out have been settled.
  Result<bool> SendNext(const Context& ctx, runtime::Queue& out);
  /// Waits for the oldest batch's answer and settles it; returns the indicators it held.
  Result<std::size_t> SettleOldest(const Context& ctx);
  /// Records the oldest batch's failures, if any; false when a store reset dropped them.
  Result<bool> RecordFailures(const Context& ctx, const OutBatch& batch);
  /// Waits for every batch out and forgets them, answered or not: the stored cursor is still
  /// before all of them, so they are read and sent again.
  void Abandon(const Context& ctx);
  /// With nothing out and nothing to read: moves the cursor past the last batch's time, which
  /// every indicator of that time has now passed.
  Status CatchUp(const Context& ctx);
  /// Where to read from with nothing out: the remembered position while it matches the stored
  /// cursor, else the cursor itself.
  domain::FeedPosition StartOf(domain::StoreGeneration generation, std::int64_t cursor) const;
  /// Moves the stored cursor from `expected_` to `cursor` and remembers `position` with it. A
  /// store reset since `generation`, or a cursor another writer moved since it was read, leaves
  /// the cursor as it is: the target goes on from there once the batches out are settled.
  Status Advance(const Context& ctx, domain::StoreGeneration generation, std::int64_t cursor,
                 const domain::FeedPosition& position);

  std::optional<Remembered> remembered_;
  std::deque<OutBatch> out_;
  /// The indicators of the batches out.
  std::unordered_set<domain::UUID> out_ids_;
  /// Where the next page starts while batches are out; none once the stored cursor has been
  /// moved by another writer or the store reset, so no page is read until the window drains.
  std::optional<domain::FeedPosition> next_;
  /// The stored cursor as this generator last read or wrote it.
  std::int64_t expected_ = 0;
};

/// "agent#FeedsDBGenerator", over the shared repositories; it reaches no server.
runtime::Declaration FeedsDBGeneratorDeclaration();

}  // namespace agent::components
