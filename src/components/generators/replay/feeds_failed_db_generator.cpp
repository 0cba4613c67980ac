#include "components/generators/replay/feeds_failed_db_generator.h"

#include "base/stop_grace.h"
#include "runtime/declare.h"
#include "transport/rest/feeds_api.h"

namespace agent::components {

FeedsFailedDBGenerator::FeedsFailedDBGenerator(std::shared_ptr<service::FeedsService> feeds,
                                               std::chrono::nanoseconds failure_pause,
                                               LagReporter lag)
    : StoredFeedsGenerator(std::move(feeds),
                           {"reprocess failed", "reprocessed", "no failed feeds read from db"},
                           failure_pause, std::move(lag)) {}

Status FeedsFailedDBGenerator::Init(const config::GeneratorCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<FeedsFailedDBGeneratorCfg>(config));
  return Configure(own->GetFeedGenName(), own->GetSchedule(), own->GetDelay());
}

Result<std::size_t> FeedsFailedDBGenerator::Step(const Context& ctx, runtime::Queue& out) {
  // Read first: a reset after this point makes the writes below stale, and they are refused.
  const domain::StoreGeneration generation = feeds_->Generation();
  AGENT_TRY_ASSIGN(auto feeds, feeds_->GetFailedFeeds(ctx, name_));
  if (feeds.empty()) return 0;
  // After a reset there is nothing to record: the failure rows went with the indicators.
  const auto record = [&](const std::vector<domain::IndicatorError>& errors, bool sent) -> Status {
    auto recorded = Record(ctx, errors, sent, generation);
    if (!recorded && recorded.error().Is(domain::ErrStoreReset())) return {};
    return recorded;
  };

  FeedRecords made = MakeRecords(feeds, Log());
  // A body that cannot become a record stays failed and waits for the next hold-off, rather than
  // being picked again at once by the next step of this run.
  if (!made.skipped.empty()) AGENT_TRY(record(made.skipped, false));
  if (made.ids.empty()) return feeds.size();

  if (auto sent = Send(ctx, out, std::move(made.records)); !sent) {
    // The stop came first: the failures stay as they were, due, and are resent after a start.
    if (StoppedBy(sent.error(), ctx)) return Err(sent.error());
    Log().Error("failed to resend feed indicators to sink", {{"error", sent.error()}});
    // The sink's own per-indicator list is not consulted: a resend carries one indicator.
    AGENT_TRY(record(IndicatorErrors(made.ids, sent.error().message()), false));
  } else {
    AGENT_TRY(record(IndicatorErrors(made.ids, ""), true));
  }
  return feeds.size();
}

runtime::Declaration FeedsFailedDBGeneratorDeclaration() {
  return runtime::Declare<FeedsFailedDBGeneratorCfg>({
      .source_name = kFeedsFailedDBGeneratorSourceName,
      .make = [](const runtime::Dependencies& deps)
          -> Result<std::unique_ptr<runtime::GeneratorComponent>> {
        return std::make_unique<FeedsFailedDBGenerator>(
            service::NewFeedsService(deps.feeds, deps.feeds_state),
            FeedsFailedDBGenerator::kFailurePause, LagReporterOf(deps));
      },
      .probe = runtime::NothingToProbe{},
  });
}

}  // namespace agent::components
