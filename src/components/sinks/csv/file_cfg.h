#pragma once

#include "base/error.h"
#include "config/agent.h"
#include "tools/files/file_options.h"

namespace agent::components {

/// The output file settings of a file-writing sink's configuration: name "out" and extension
/// ".csv" when empty, a point in front of the extension, and the mode read without regard to
/// letter case (any other text is the invalid-enumeration error). A name or extension with '/',
/// '..' or a NUL character is refused.
Result<files::FileOptions> NewFileOptions(const config::FileCfg& cfg);

}  // namespace agent::components
