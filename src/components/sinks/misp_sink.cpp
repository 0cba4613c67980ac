/*
 * Delivers record batches to MISP through a service handed in at construction. Init has to succeed
 * before Sink is used: it checks the configuration class, gives the service its tag prefixes and
 * custom tags, and initialises the service's API with the server settings. Sink then passes each
 * envelope to DeliverToAPI, with a callback that sends the records.
 */
#include "components/sinks/misp_sink.h"

#include "components/sinks/api_delivery.h"

namespace agent::components {

MISPSink::MISPSink(std::shared_ptr<service::MISPService> misp) : misp_(std::move(misp)) {}

Status MISPSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<config::MispSinkCfg>(config));
  name_ = own->name;
  misp_->Init(service::MispTagsPrefixes{.Feed = own->feedTagPrefix,
                                        .Malware = own->malwareTagPrefix,
                                        .ThreatActor = own->threatActorsTagPrefix},
              own->customTags);
  // The API comes last, so its status is the result of Init; the name and tags are already set if
  // it fails.
  return misp_->GetAPI().Init(own->server);
}

Status MISPSink::Sink(runtime::Value value) {
  return DeliverToAPI(
      StopContext(), value, name_, Log(), rest::kMISPAPILabel,
      [this](const Context& ctx, const json::List& records) { return misp_->Send(ctx, records); });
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
