/*
 * Holds one CyberTrace sink node's settings between binding and Init. Bind writes the members as
 * configured, and SupplierOf later turns supplier, confidence, retention and vendor into the
 * checked supplier.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "config/shared_records.h"

namespace agent::components {

/// The record of class "agent#CyberTraceSink"; members carry the Pkl key names and the
/// defaults of pkl/agent.pkl.
struct CyberTraceSinkCfg : config::SinkCfg {
  static constexpr std::string_view kPklClass = "agent#CyberTraceSink";
  config::ServerCfg server;
  std::vector<std::string> columns;
  std::string supplier;
  // SupplierOf accepts 0 to 100, both included, so the default is the highest value.
  std::int64_t confidence = 100;
  // Keeps its configured unit here; SupplierOf converts it to whole minutes, 43200 for this
  // default.
  config::Duration retention{30, "d"};
  std::string vendor;
  // Off by default because turning it on deletes the supplier at each start for a run.
  bool cleanList = false;

  std::string_view TypeName() const override { return "agent.CyberTraceSink"; }
  const config::ServerCfg& GetServer() const { return server; }
  const std::vector<std::string>& GetColumns() const { return columns; }
  const std::string& GetSupplier() const { return supplier; }
  std::int64_t GetConfidence() const { return confidence; }
  const config::Duration& GetRetention() const { return retention; }
  const std::string& GetVendor() const { return vendor; }
  bool GetCleanList() const { return cleanList; }
};

Status Bind(config::Fields& fields, CyberTraceSinkCfg& record);

}  // namespace agent::components
