/*
 * Feeds one NAD reputation list from record batches. Init casts the configuration, turns it into a
 * checked list description through NADListOf and builds the NAD service from the server settings.
 * Sink then hands each batch to DeliverToAPI, whose callback sends the records together with the
 * stored list. The declaration ties the configuration class to a factory and an HTTP probe.
 */
#include "components/sinks/nad/nad_sink.h"

#include "components/client_options.h"
#include "components/sinks/api_delivery.h"
#include "domain/enums.h"
#include "json/value.h"
#include "runtime/declare.h"
#include "transport/rest/nad_api.h"

namespace agent::components {

NADSink::NADSink(std::filesystem::path dump_dir) : dump_dir_(std::move(dump_dir)) {}

Result<domain::NADList> NADListOf(const NADSinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto color,
                   domain::NewEnum<domain::NADColor>(domain::NewNADColor, config.GetColor()));
  AGENT_TRY_ASSIGN(const auto type,
                   domain::NewEnum<domain::NADType>(domain::NewNADType, config.GetType()));
  AGENT_TRY(rest::CheckExternalKey(config.GetExternalKey()));
  // One string serves as both ExternalKey and Name, so it has to pass both checks; the added text
  // explains why a rule about names can reject a key.
  AGENT_TRY_WRAP(rest::CheckListName(config.GetExternalKey()),
                 "the external key also names the list");
  return domain::NADList{.ExternalKey = config.GetExternalKey(),
                         .Name = config.GetExternalKey(),
                         .Color = color.String(),
                         .Type = type.String()};
}

Status NADSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<NADSinkCfg>(config));
  name_ = own->name;
  // Done before the service is built, so a bad colour, type or key fails Init without creating
  // one.
  AGENT_TRY_ASSIGN(list_, NADListOf(*own));
  rest::ClientOptions client = ClientOptionsOf(own->GetServer());
  // The dump directory comes from the constructor, not from the node's settings, so it is filled
  // in separately.
  client.dump_dir = dump_dir_;
  AGENT_TRY_ASSIGN(nad_, service::NewNADService(client));
  return {};
}

Status NADSink::Sink(runtime::Payload value) {
  return DeliverToAPI(StopContext(), value, name_, Log(), rest::kNADAPILabel,
                      [this](const Context& ctx, const json::List& records) {
                        return nad_->Send(ctx, list_, records);
                      });
}

runtime::Declaration NADSinkDeclaration() {
  return runtime::Declare<NADSinkCfg>({
      .source_name = kNADSinkSourceName,
      .make = [](const runtime::Dependencies&) -> Result<std::unique_ptr<runtime::SinkComponent>> {
        return std::make_unique<NADSink>();
      },
      .probe = [](const NADSinkCfg& cfg) -> runtime::Probe {
        // For an externalKey of "blocked" the query is search=blocked with limit=1.
        return runtime::HttpProbe{.product = "NAD",
                                  .server = cfg.server,
                                  .path = "/api/v2/replists",
                                  .query = {{"search", cfg.externalKey}, {"limit", "1"}}};
      },
  });
}

}  // namespace agent::components
