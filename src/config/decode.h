#pragma once

#include <string_view>

#include "base/error.h"
#include "config/root.h"

namespace agent::config {

/// Decodes an evaluated configuration, in Pkl's binary encoding, into the records. Every object
/// must be of a class bound to a record ("agent#NADSink", "pipeline#Pipeline", ...); a null
/// leaves its key absent; enumeration keys must hold one of their members.
Result<Root> DecodeConfig(std::string_view encoded);

}  // namespace agent::config
