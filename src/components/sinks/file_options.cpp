/*
 * Turns configured file settings into the options of the file tools, filling in a name and
 * extension where they are empty and failing on a mode that does not parse.
 */
#include "components/sinks/file_options.h"

#include "domain/enums.h"

namespace agent::components {

Result<files::FileOptions> NewFileOptions(const config::FileCfg& cfg) {
  AGENT_TRY_ASSIGN(const domain::FileMode mode, domain::NewEnum(domain::NewFileMode, cfg.mode));
  files::FileOptions options{
      .name = cfg.name.empty() ? "out" : cfg.name,
      .ext = cfg.ext.empty() ? "csv" : cfg.ext,
      .mode = mode == "APPEND"     ? files::FileMode::kAppend
              : mode == "TRUNCATE" ? files::FileMode::kTruncate
                                   : files::FileMode::kRolling,
      .maxFiles = cfg.maxFiles,
      .maxAge = cfg.maxAge,
      .cleanInterval = cfg.cleanInterval.ToNanoseconds(),
  };
  // The extension is never empty here, so front() is valid; "csv" becomes ".csv".
  if (options.ext.front() != '.') options.ext.insert(options.ext.begin(), '.');
  return options;
}

}  // namespace agent::components
