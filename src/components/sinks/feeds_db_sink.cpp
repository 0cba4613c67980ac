#include "components/sinks/feeds_db_sink.h"

#include <vector>

#include "message/message.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

FeedsDBSink::FeedsDBSink(std::shared_ptr<service::FeedsService> feeds) : feeds_(std::move(feeds)) {}

Status FeedsDBSink::Init(const config::SinkNode& config) {
  name_ = config.name;
  return {};
}

Status FeedsDBSink::Sink(runtime::Value value) {
  // Not derived from the pipelines' context: a shutdown must not cancel a store in progress.
  Context ctx = log::WithLogger(Context(), Log());
  const tracer::Trace trace = tracer::Trace::New(ctx);
  ctx = trace.Set(ctx);
  const tracer::DoneOnExit finish(trace);

  auto received = message::Receive<std::vector<domain::FeedIndicator>>(value);
  if (!received) {
    Log().Error("parse message", {{"error", received.error()}});
    // An envelope of another batch type is answered with the failure, so that its sender does
    // not wait for an answer until shutdown.
    if (const auto envelope = value.Share<message::Message>()) envelope->Fail(received.error());
    return Err(received.error());
  }

  if (auto saved = feeds_->SaveFeeds(ctx, *received->batch); !saved) {
    Log().Error("save feed indicators", {{"error", saved.error()}});
    received->message->Fail(saved.error());
    return saved;
  }
  received->message->Done();
  return {};
}

std::unique_ptr<FeedsDBSink> NewFeedsDBSink(std::shared_ptr<service::FeedsService> feeds) {
  return std::make_unique<FeedsDBSink>(std::move(feeds));
}

void RegisterFeedsDBSink(runtime::Registry& registry, const Dependencies& deps) {
  registry.RegisterSink(std::string(kFeedsDBSinkSourceName),
                        [deps]() -> Result<std::unique_ptr<runtime::SinkComponent>> {
                          return NewFeedsDBSink(service::NewFeedsService(
                              rest::NewFeedsAPI(), deps.feeds, deps.feeds_state));
                        });
}

}  // namespace agent::components
