/*
 * Writes batches of feed indicators to the database and answers their envelopes. Each call opens
 * its own trace, unpacks the envelope, saves the items and then reports the outcome twice: to the
 * sender through the delivery, and to the caller through the returned status. Both must agree, and
 * success may be reported only after the save has returned.
 */
#include "components/sinks/feeds_db/feeds_db_sink.h"

#include <vector>

#include "message/delivery.h"
#include "runtime/declare.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

FeedsDBSink::FeedsDBSink(std::shared_ptr<service::FeedsService> feeds) : feeds_(std::move(feeds)) {}

Status FeedsDBSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<FeedsDBSinkCfg>(config));
  name_ = own->name;
  return {};
}

Status FeedsDBSink::Sink(runtime::Payload value) {
  // Not derived from the pipelines' context: a shutdown must not cancel a store in progress.
  Context ctx = log::WithLogger(Context(), Log());
  const tracer::Trace trace = tracer::Trace::New(ctx);
  ctx = trace.Set(ctx);
  // Ends the trace on every return path, including the early ones.
  const tracer::DoneOnExit finish(trace);

  // On failure there is no delivery object to answer through, so this branch only logs and returns
  // the error.
  auto delivery = message::Accept<std::vector<domain::FeedIndicator>>(value, Log());
  if (!delivery) {
    Log().Error("parse message", {{"error", delivery.error()}});
    return Err(delivery.error());
  }

  if (auto saved = feeds_->SaveFeeds(ctx, delivery->Items()); !saved) {
    Log().Error("save feed indicators", {{"error", saved.error()}});
    // Answering consumes the delivery, hence the move; it must not be used afterwards.
    std::move(*delivery).Fail(saved.error());
    return saved;
  }
  std::move(*delivery).Done();
  return {};
}

std::unique_ptr<FeedsDBSink> NewFeedsDBSink(std::shared_ptr<service::FeedsService> feeds) {
  return std::make_unique<FeedsDBSink>(std::move(feeds));
}

runtime::Declaration FeedsDBSinkDeclaration() {
  return runtime::Declare<FeedsDBSinkCfg>({
      .source_name = kFeedsDBSinkSourceName,
      .make =
          [](const runtime::Dependencies& deps) -> Result<std::unique_ptr<runtime::SinkComponent>> {
        // Each node gets a service of its own, built over the repositories in `deps`.
        return NewFeedsDBSink(service::NewFeedsService(deps.feeds, deps.feeds_state));
      },
      .probe = runtime::NothingToProbe{},
  });
}

}  // namespace agent::components
