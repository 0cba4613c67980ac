#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/sinks/cybertrace/cybertrace_sink_cfg.h"
#include "domain/cybertrace.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "service/cybertrace_service.h"

namespace agent::components {

inline constexpr std::string_view kCyberTraceSinkSourceName = "cyber_trace_sink";

/// Delivers each batch of records to one CyberTrace supplier and answers it: success when
/// everything went in; otherwise failure with the service's error, which names only the refused
/// indicators when CyberTrace took the rest, so that only those are recorded for the resend.
class CyberTraceSink final : public runtime::SinkComponent {
 public:
  explicit CyberTraceSink(runtime::Purpose purpose = runtime::Purpose::Run);

  /// Builds the supplier (name lower-cased and checked, retention in whole minutes), builds the
  /// node's CyberTrace service for `server` and, with `cleanList`, deletes the supplier (not
  /// when built for a check, which changes nothing on the server).
  Status Init(const config::SinkCfg& config) override;
  /// Safe for concurrent calls: each works on its own envelope and context; the fields are only
  /// read after Init.
  Status Sink(runtime::Payload value) override;

 private:
  /// Deletes the supplier; a failure is only a warning.
  void CleanList();

  std::shared_ptr<service::CyberTraceService> service_;
  runtime::Purpose purpose_ = runtime::Purpose::Run;
  std::string name_;
  std::vector<std::string> columns_;
  domain::CTSupplier supplier_;
};

/// The supplier a sink configuration describes: the name lower-cased, the retention in whole
/// minutes (a fraction dropped). Fails when CyberTrace would refuse it: a name it does not take
/// (which could also change the request paths), a confidence outside 0 to 100, a negative
/// retention.
Result<domain::CTSupplier> SupplierOf(const CyberTraceSinkCfg& config);

/// "agent#CyberTraceSink": every node gets its own service and API client; the check lists the
/// suppliers.
runtime::Declaration CyberTraceSinkDeclaration();

}  // namespace agent::components
