#pragma once

#include <memory>
#include <string>

#include "components/sinks/misp/misp_sink_cfg.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "service/misp_service.h"

namespace agent::components {

inline constexpr std::string_view kMISPSinkSourceName = "misp_sink";

/// Delivers each batch of records to a MISP server through its own MISP service and client,
/// and acknowledges it: success once every record is applied, failure with the first record's
/// error otherwise (the whole batch is then recorded as failed and resent later; records that
/// reached MISP before it converge when resent).
class MISPSink final : public runtime::SinkComponent {
 public:
  /// Builds the node's MISP service, with its tag settings and a client for `server`; sends
  /// nothing.
  Status Init(const config::SinkCfg& config) override;
  /// Safe for concurrent calls: each works on its own envelope, context and trace.
  Status Sink(runtime::Payload value) override;

 private:
  std::shared_ptr<service::MISPService> misp_;
  std::string name_;
};

/// What a sink configuration builds its MISP service from: a client for `server` and the tag
/// settings.
service::MISPServiceOptions MISPServiceOptionsOf(const MispSinkCfg& config);

/// "agent#MispSink": every node gets a service and a client of its own; the check asks the
/// server for its version.
runtime::Declaration MISPSinkDeclaration();

}  // namespace agent::components
