#pragma once

#include <memory>
#include <vector>

#include "tools/log/logger.h"

namespace agent::log {

/// Hands every line to each of its writers in order, e.g. the console and a log file.
class TeeWriter final : public Writer {
 public:
  explicit TeeWriter(std::vector<std::shared_ptr<Writer>> writers) : writers_(std::move(writers)) {}

  void Write(const Entry& entry) override {
    for (const auto& writer : writers_) writer->Write(entry);
  }

 private:
  const std::vector<std::shared_ptr<Writer>> writers_;
};

}  // namespace agent::log
