#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/generators/lag_reporter.h"
#include "components/registration.h"
#include "domain/errors.h"
#include "domain/feed_indicator.h"
#include "json/value.h"
#include "runtime/component.h"
#include "runtime/registry.h"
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
/// failure's text.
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

 private:
  void Run(const Context& ctx, runtime::Queue& out);

  Texts texts_;
  std::chrono::nanoseconds failure_pause_;
  std::chrono::nanoseconds interval_{std::chrono::minutes(1)};
  std::chrono::nanoseconds delay_{0};
  std::shared_ptr<runtime::Queue> success_ = std::make_shared<runtime::Queue>(1);
  std::shared_ptr<runtime::Queue> errors_ = std::make_shared<runtime::Queue>(1);
};

/// Replays the stored indicators to one delivery target, 100 at a time after the target's
/// cursor. The cursor advances past every acknowledged batch; a failed batch is recorded
/// indicator by indicator for the resend, and the cursor advances past it too.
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

 private:
  /// Where the last batch left off, valid while the stored cursor is still the one written with
  /// it, in the same store generation.
  struct Remembered {
    domain::StoreGeneration generation;
    std::int64_t cursor = 0;
    domain::FeedPosition position;
  };
  /// The backlog is counted once per run, at its start; batches count it down.
  void RunStarting(const Context& ctx) override { lag_.Refresh(ctx, name_); }
  void RunDone(const Context& ctx) override;

  Result<std::size_t> Step(const Context& ctx, runtime::Queue& out) override;
  /// Where to read from: the remembered position while it matches the stored cursor, else the
  /// cursor itself.
  domain::FeedPosition StartOf(domain::StoreGeneration generation, std::int64_t cursor) const;
  /// Moves the stored cursor from `read_cursor` to `cursor` and remembers `position` with it. A
  /// store reset since `generation`, or a cursor another writer moved since it was read, leaves
  /// the cursor as it is: the target goes on from there.
  Status Advance(const Context& ctx, domain::StoreGeneration generation, std::int64_t read_cursor,
                 std::int64_t cursor, const domain::FeedPosition& position);

  std::optional<Remembered> remembered_;
};

/// Registers "feeds_db_generator" over the shared repositories.
void RegisterFeedsDBGenerator(runtime::Registry& registry, const Dependencies& deps);

}  // namespace agent::components
