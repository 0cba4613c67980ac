/*
 * Sends record batches to one NAD list through a service supplied at construction. Init has to
 * succeed before Sink is used: it checks the colour, type and external key, stores the list
 * description and then initialises the service's API. Sink passes that stored list along with each
 * send and leaves the handling of the envelope to DeliverToAPI.
 */
#include "components/sinks/nad_sink.h"

#include "components/sinks/api_delivery.h"
#include "domain/enums.h"
#include "json/value.h"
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
  // Key and list name are the same string here, so it must satisfy the rules of both.
  AGENT_TRY_WRAP(rest::CheckListName(own->GetExternalKey()),
                 "the external key also names the list");
  list_ = domain::NADList{.ExternalKey = own->GetExternalKey(),
                          .Name = own->GetExternalKey(),
                          .Color = color.String(),
                          .Type = type.String()};
  // Reached only when every value above was accepted, so a bad colour, type or key returns before
  // the API is initialised.
  return nad_->GetAPI().Init(own->GetServer());
}

Status NADSink::Sink(runtime::Value value) {
  return DeliverToAPI(StopContext(), value, name_, Log(), rest::kNADAPILabel,
                      [this](const Context& ctx, const json::List& records) {
                        return nad_->Send(ctx, list_, records);
                      });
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
