#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/node.h"
#include "json/value.h"

namespace agent::ctl {

/// What a sink would send for one record.
struct Delivery {
  /// For scripts: the row, the messages, the list change, the entry or the requests.
  json::Value sent;
  /// The same for people, a line each.
  std::vector<std::string> lines;
  /// Why the sink would refuse the record; it would then fail the whole batch the record came in.
  std::optional<Error> refused;
};

/// Works out what one sink sends for a record with the functions the sink itself builds its
/// output with, from its settings as its configuration holds them. Builds no client and reaches
/// no server.
class SinkPreview {
 public:
  virtual ~SinkPreview() = default;

  /// The settings that shape what the sink sends, a line each.
  virtual std::vector<std::string> About() const = 0;
  virtual Delivery Deliver(const json::Value& record) const = 0;
};

/// The preview of `sink`: CSV, Kafka, NAD, CyberTrace or MISP; for any other sink one that
/// shows nothing. Fails as the sink's initialisation would for settings it refuses.
Result<std::unique_ptr<SinkPreview>> NewSinkPreview(const config::SinkCfg& sink);

}  // namespace agent::ctl
