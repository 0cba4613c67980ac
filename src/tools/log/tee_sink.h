#pragma once

#include <memory>
#include <vector>

#include "tools/log/logger.h"

namespace agent::log {

/// Hands every line to each of its sinks in order, e.g. the console and a log file.
class TeeSink final : public Sink {
 public:
  explicit TeeSink(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}

  void Write(const Entry& entry) override {
    for (const auto& sink : sinks_) sink->Write(entry);
  }

 private:
  const std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace agent::log
