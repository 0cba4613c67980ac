#include "components/sinks/api_delivery.h"

#include "message/delivery.h"
#include "tools/log/failure_level.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

Status DeliverToAPI(const Context& stop, const runtime::Payload& value, const std::string& name,
                    const log::Logger& log, std::string_view api_label,
                    const std::function<Status(const Context&, const json::List&)>& send,
                    std::source_location caller) {
  // A stop lets the batch finish within its grace and then cuts it off: a batch half sent is not
  // counted as delivered, and every product takes it again when it comes after the next start.
  Context ctx = metrics::WithInitiator(log::WithLogger(stop, log), name);
  const tracer::Trace trace = tracer::Trace::New(ctx, caller);
  ctx = trace.Set(ctx);
  const tracer::DoneOnExit finish(trace);

  auto delivery = message::Accept<json::List>(value, log);
  if (!delivery) {
    log.Error("parse message", {{"error", delivery.error()}});
    return Err(delivery.error());
  }
  const std::size_t count = delivery->Items().size();
  if (auto sent = send(ctx, delivery->Items()); !sent) {
    log.Log(log::FailureLevel(ctx, sent.error()), "send indicators", {{"error", sent.error()}});
    std::move(*delivery).Fail(sent.error());
    return sent;
  }
  std::move(*delivery).Done();
  metrics::Processed(ctx, api_label, count);
  return {};
}

}  // namespace agent::components
