/*
 * Sends record batches to a MISP server. Init turns the node's settings into service options and
 * builds the service, which must exist before Sink runs. Sink passes the envelope to DeliverToAPI
 * with a callback that does the sending, so unpacking and answering stay outside this class.
 */
#include "components/sinks/misp/misp_sink.h"

#include "components/client_options.h"
#include "components/sinks/api_delivery.h"
#include "runtime/declare.h"

namespace agent::components {

service::MISPServiceOptions MISPServiceOptionsOf(const MispSinkCfg& config) {
  // Takes copies of the tag settings from a const record, which leaves the configuration
  // unchanged.
  return service::MISPServiceOptions{
      .client = ClientOptionsOf(config.server),
      .prefixes = {.Feed = config.feedTagPrefix,
                   .Malware = config.malwareTagPrefix,
                   .ThreatActor = config.threatActorsTagPrefix},
      .custom_tags = config.customTags,
  };
}

Status MISPSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<MispSinkCfg>(config));
  name_ = own->name;
  // A failure here is returned from Init and leaves misp_ unassigned, so Sink must not be called
  // then.
  AGENT_TRY_ASSIGN(misp_, service::NewMISPService(MISPServiceOptionsOf(*own)));
  return {};
}

Status MISPSink::Sink(runtime::Payload value) {
  // The callback uses misp_ through `this` and the context DeliverToAPI hands it, not
  // StopContext() directly.
  return DeliverToAPI(
      StopContext(), value, name_, Log(), rest::kMISPAPILabel,
      [this](const Context& ctx, const json::List& records) { return misp_->Send(ctx, records); });
}

runtime::Declaration MISPSinkDeclaration() {
  return runtime::Declare<MispSinkCfg>({
      .source_name = kMISPSinkSourceName,
      .make = [](const runtime::Dependencies&) -> Result<std::unique_ptr<runtime::SinkComponent>> {
        return std::make_unique<MISPSink>();
      },
      .probe = [](const MispSinkCfg& cfg) -> runtime::Probe {
        // Built from the configuration alone, so probing needs neither Init nor a service.
        return runtime::HttpProbe{
            .product = "MISP", .server = cfg.server, .path = "/servers/getVersion", .query = {}};
      },
  });
}

}  // namespace agent::components
