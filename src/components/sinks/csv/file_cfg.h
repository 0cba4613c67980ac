#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/units.h"
#include "tools/files/file_options.h"

namespace agent::config {
class Fields;
}

namespace agent::components {

/// Output files of a file-writing sink (class "agent#FileCfg"); defaults of pkl/agent.pkl.
struct FileCfg {
  static constexpr std::string_view kPklClass = "agent#FileCfg";
  std::string name = "feeds";
  std::string ext = "csv";
  /// FileMode: "append", "rolling" or "truncate".
  std::string mode = "rolling";
  std::int64_t maxFiles = 10;
  /// Days.
  std::int64_t maxAge = 7;
  config::Duration cleanInterval{1, "h"};
};

Status Bind(config::Fields& fields, FileCfg& record);

/// The output file settings of a file-writing sink's configuration: name "out" and extension
/// ".csv" when empty, a point in front of the extension, and the mode read without regard to
/// letter case (any other text is the invalid-enumeration error). A name or extension with '/',
/// '..' or a NUL character is refused.
Result<files::FileOptions> NewFileOptions(const FileCfg& cfg);

}  // namespace agent::components
