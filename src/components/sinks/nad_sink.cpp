#include "components/sinks/nad_sink.h"

#include "domain/enums.h"
#include "json/value.h"
#include "message/delivery.h"
#include "tools/metrics/api_metrics.h"
#include "tools/tracer/tracer.h"
#include "transport/rest/nad_api.h"

namespace agent::components {

NADSink::NADSink(std::shared_ptr<service::NADService> nad) : nad_(std::move(nad)) {}

Status NADSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<config::NADSinkCfg>(config));
  name_ = own->name;
  AGENT_TRY_ASSIGN(const auto color,
                   domain::NewEnum<domain::NADColor>(domain::NewNADColor, own->GetColor()));
  AGENT_TRY_ASSIGN(const auto type,
                   domain::NewEnum<domain::NADType>(domain::NewNADType, own->GetType()));
  AGENT_TRY(rest::CheckExternalKey(own->GetExternalKey()));
  list_ = domain::NADList{.ExternalKey = own->GetExternalKey(),
                          .Name = own->GetExternalKey(),
                          .Color = color.String(),
                          .Type = type.String()};
  return nad_->GetAPI().Init(own->GetServer());
}

Status NADSink::Sink(runtime::Value value) {
  // Not derived from the pipelines' context: a shutdown must not cut a batch off half-sent.
  Context ctx = metrics::WithInitiator(log::WithLogger(Context(), Log()), name_);
  const tracer::Trace trace = tracer::Trace::New(ctx);
  ctx = trace.Set(ctx);
  const tracer::DoneOnExit finish(trace);

  auto delivery = message::Accept<json::List>(value, Log());
  if (!delivery) {
    Log().Error("parse message", {{"error", delivery.error()}});
    return Err(delivery.error());
  }

  if (auto sent = nad_->Send(ctx, list_, delivery->Items()); !sent) {
    Log().Error("send indicators", {{"error", sent.error()}});
    std::move(*delivery).Fail(sent.error());
    return sent;
  }
  const std::size_t count = delivery->Items().size();
  std::move(*delivery).Done();
  metrics::Processed(ctx, rest::kNADAPILabel, count);
  return {};
}

std::unique_ptr<NADSink> NewNADSink(std::shared_ptr<service::NADService> nad) {
  return std::make_unique<NADSink>(std::move(nad));
}

void RegisterNADSink(runtime::Registry& registry, const Dependencies& /*deps*/) {
  registry.RegisterSink(std::string(kNADSinkSourceName),
                        []() -> Result<std::unique_ptr<runtime::SinkComponent>> {
                          return NewNADSink(service::NewNADService(rest::NewNADAPI()));
                        });
}

}  // namespace agent::components
