/*
 * Prepares one CyberTrace supplier from the configuration and sends record batches to it. Init
 * validates the supplier, builds the service and may empty the supplier on the server; it must
 * succeed before Sink runs, since Sink uses the service, supplier and columns it stored. Sink
 * leaves the handling of the envelope to DeliverToAPI and supplies only the sending step. The
 * declaration at the end tells the runtime how to build and probe such a node.
 */
#include "components/sinks/cybertrace/cybertrace_sink.h"

#include <algorithm>
#include <chrono>

#include "base/stop_grace.h"
#include "components/client_options.h"
#include "components/sinks/api_delivery.h"
#include "runtime/declare.h"
#include "tools/log/logger.h"
#include "transport/rest/cybertrace_api.h"

namespace agent::components {

CyberTraceSink::CyberTraceSink(runtime::Purpose purpose) : purpose_(purpose) {}

Result<domain::CTSupplier> SupplierOf(const CyberTraceSinkCfg& config) {
  domain::CTSupplier supplier;
  supplier.Name = config.GetSupplier();
  // Converts ASCII letters only, so the result does not depend on the locale. It comes before the
  // name check, which therefore sees the name that is really sent.
  std::transform(supplier.Name.begin(), supplier.Name.end(), supplier.Name.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  AGENT_TRY(rest::CheckSupplierName(supplier.Name));
  supplier.Confidence = config.GetConfidence();
  if (supplier.Confidence < 0 || supplier.Confidence > 100) {
    return Err(
        Errorf("invalid cyber trace supplier confidence {}: use 0 to 100", supplier.Confidence));
  }
  // The cast cuts toward zero: 90 seconds give 1 minute and 30 seconds give 0, while the default
  // of 30 days gives 43200.
  supplier.Retention =
      std::chrono::duration_cast<std::chrono::minutes>(config.GetRetention().ToNanoseconds())
          .count();
  if (supplier.Retention < 0) {
    return Err(Errorf("invalid cyber trace supplier retention {} minutes: use 0 or more",
                      supplier.Retention));
  }
  supplier.Vendor = config.GetVendor();
  return supplier;
}

Status CyberTraceSink::Init(const config::SinkCfg& config) {
  AGENT_TRY_ASSIGN(const auto* own, config::Cast<CyberTraceSinkCfg>(config));
  // Validated before the service is built, so a bad supplier ends Init without any request from
  // here.
  AGENT_TRY_ASSIGN(supplier_, SupplierOf(*own));
  name_ = own->name;
  columns_ = own->GetColumns();
  AGENT_TRY_ASSIGN(service_, service::NewCyberTraceService(ClientOptionsOf(own->GetServer())));
  // Kept last because it needs both service_ and supplier_. Its outcome does not change Init's
  // result: a failed deletion still lets the node start.
  if (own->GetCleanList() && purpose_ == runtime::Purpose::Run) CleanList();
  return {};
}

void CyberTraceSink::CleanList() {
  // No trace and no initiator: this is the sink's start, not a delivery. A stop that comes
  // meanwhile bounds it as it does a delivery.
  const Context ctx = log::WithLogger(StopContext(), Log());
  if (auto deleted = service_->DeleteSupplier(ctx, supplier_); !deleted) {
    const Error& failure = deleted.error();
    // A deletion cut short by a stop is expected and logged as Info; other failures are warnings.
    Log().Log(StoppedBy(failure, ctx) ? log::Level::Info : log::Level::Warn,
              "failed to delete supplier", {{"error", failure}});
    return;
  }
  // The delivery cursor stays where it was, so nothing delivered before comes again by itself.
  Log().Warn("supplier emptied by cleanList",
             {{"supplier", supplier_.Name},
              {"lost", "indicators delivered before this start; only later changes are sent"}});
}

Status CyberTraceSink::Sink(runtime::Payload value) {
  // The lambda reads supplier_ and columns_ through `this`, so the sink must outlive the call.
  return DeliverToAPI(StopContext(), value, name_, Log(), rest::kCyberTraceAPILabel,
                      [this](const Context& ctx, const json::List& records) {
                        return service_->Send(ctx, supplier_, records, columns_);
                      });
}

runtime::Declaration CyberTraceSinkDeclaration() {
  return runtime::Declare<CyberTraceSinkCfg>({
      .source_name = kCyberTraceSinkSourceName,
      .make =
          [](const runtime::Dependencies& deps) -> Result<std::unique_ptr<runtime::SinkComponent>> {
        // The purpose is handed over at construction because Init decides by it whether the
        // supplier may be deleted.
        return std::make_unique<CyberTraceSink>(deps.purpose);
      },
      .probe = [](const CyberTraceSinkCfg& cfg) -> runtime::Probe {
        // Reads cfg.server directly, so the probe needs no initialised sink.
        return runtime::HttpProbe{.product = "CyberTrace",
                                  .server = cfg.server,
                                  .path = "/api/1.1/suppliers",
                                  .query = {}};
      },
  });
}

}  // namespace agent::components
