#pragma once

#include <memory>
#include <string>

#include "components/sinks/feeds_db/feeds_db_sink_cfg.h"
#include "runtime/component.h"
#include "runtime/declaration.h"
#include "service/feeds_service.h"

namespace agent::components {

inline constexpr std::string_view kFeedsDBSinkSourceName = "feeds_db_sink";

/// Stores each page of downloaded indicators and acknowledges it: success once the page is in
/// the database, failure with the storage error otherwise. The download cursor depends on this
/// answer.
class FeedsDBSink final : public runtime::SinkComponent {
 public:
  explicit FeedsDBSink(std::shared_ptr<service::FeedsService> feeds);

  Status Init(const config::SinkCfg& config) override;
  /// Safe for concurrent calls: each works on its own envelope.
  Status Sink(runtime::Payload value) override;

 private:
  std::shared_ptr<service::FeedsService> feeds_;
  std::string name_;
};

std::unique_ptr<FeedsDBSink> NewFeedsDBSink(std::shared_ptr<service::FeedsService> feeds);

/// "agent#FeedsDBSink", over the shared repositories; it reaches no server.
runtime::Declaration FeedsDBSinkDeclaration();

}  // namespace agent::components
