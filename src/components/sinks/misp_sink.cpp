#include "components/sinks/misp_sink.h"

#include "message/delivery.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"

namespace agent::components {

MISPSink::MISPSink(std::shared_ptr<service::MISPService> misp) : misp_(std::move(misp)) {}

Status MISPSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<config::MispSinkCfg>(config));
  name_ = own->name;
  misp_->Init(service::MispTagsPrefixes{.Feed = own->feedTagPrefix,
                                        .Malware = own->malwareTagPrefix,
                                        .ThreatActor = own->threatActorsTagPrefix},
              own->customTags);
  return misp_->GetAPI().Init(own->server);
}

Status MISPSink::Sink(runtime::Value value) {
  // Not derived from the pipelines' context: a shutdown must not cut a record's exchanges off
  // half-way.
  Context ctx = metrics::WithInitiator(log::WithLogger(Context(), Log()), name_);
  const tracer::Trace trace = tracer::Trace::New(ctx);
  ctx = trace.Set(ctx);
  const tracer::DoneOnExit finish(trace);

  auto delivery = message::Accept<json::List>(value, Log());
  if (!delivery) {
    Log().Error("parse message", {{"error", delivery.error()}});
    return Err(delivery.error());
  }

  const std::size_t records = delivery->Items().size();
  if (auto sent = misp_->Send(ctx, delivery->Items()); !sent) {
    Log().Error("send indicators", {{"error", sent.error()}});
    std::move(*delivery).Fail(sent.error());
    return sent;
  }
  std::move(*delivery).Done();
  metrics::Processed(ctx, rest::kMISPAPILabel, records);
  return {};
}

std::unique_ptr<MISPSink> NewMISPSink(std::shared_ptr<service::MISPService> misp) {
  return std::make_unique<MISPSink>(std::move(misp));
}

void RegisterMISPSink(runtime::Registry& registry, const Dependencies& /*deps*/) {
  registry.RegisterSink(std::string(kMISPSinkSourceName),
                        []() -> Result<std::unique_ptr<runtime::SinkComponent>> {
                          return NewMISPSink(service::NewMISPService(rest::NewMISPAPI()));
                        });
}

}  // namespace agent::components
