#pragma once

#include <filesystem>
#include <string>

namespace agent::testing {

/// The repository's schema modules.
inline std::filesystem::path SchemaDir() { return std::filesystem::path(AGENT_SOURCE_DIR) / "pkl"; }

/// The pkl binary the tests run against.
inline std::string PklBinary() { return std::string(AGENT_SOURCE_DIR) + "/.tools/bin/pkl"; }

}  // namespace agent::testing
