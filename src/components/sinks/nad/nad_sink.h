#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "components/sinks/nad/nad_sink_cfg.h"
#include "domain/nad.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "service/nad_service.h"

namespace agent::components {

inline constexpr std::string_view kNADSinkSourceName = "nad_sink";

/// Keeps one dynamic reputation list of a NAD server in step with a target's indicator stream:
/// created and updated indicators are added to the list, deleted ones removed. The list, named
/// and keyed by `externalKey`, is created with the configured colour and type when missing. A
/// batch is acknowledged once NAD took its additions and removals; a batch NAD refused, or
/// with a record lacking a text "value" or "action", fails as a whole and comes back through
/// the failed-feeds resend.
class NADSink final : public runtime::SinkComponent {
 public:
  /// Dumps of failed exchanges go to `dump_dir`.
  explicit NADSink(std::filesystem::path dump_dir = "workdir/dump");

  /// Builds the node's NAD service from its server settings. Refuses an unknown colour or type,
  /// an external key that NAD would not take as the list's key and name, and bad server
  /// settings.
  Status Init(const config::SinkCfg& config) override;
  /// Safe for concurrent calls: each works on its own envelope, and nothing is cached.
  Status Sink(runtime::Payload value) override;

 private:
  std::filesystem::path dump_dir_;
  std::shared_ptr<service::NADService> nad_;
  std::string name_;
  domain::NADList list_;
};

/// The list a sink configuration keeps: named and keyed by `externalKey`, with the configured
/// colour and type. Refuses an unknown colour or type, and an external key that is empty or
/// cannot stand in a path as one segment.
Result<domain::NADList> NADListOf(const NADSinkCfg& config);

/// "agent#NADSink": every node gets a service and an API client of its own; the check searches
/// the lists as the sink does before each batch.
runtime::Declaration NADSinkDeclaration();

}  // namespace agent::components
