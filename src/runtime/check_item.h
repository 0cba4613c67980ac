#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace agent::runtime {

/// One thing a configuration check looked at, and what it found.
struct CheckItem {
  /// "settings", "pipeline", "input", "transform" or "sink".
  std::string kind;
  /// What is named: a setting ("logger", "metrics"), a pipeline, or a node as
  /// "pipeline/node (source name)".
  std::string subject;
  /// Absent when all is well.
  std::optional<Error> error;
};

}  // namespace agent::runtime
