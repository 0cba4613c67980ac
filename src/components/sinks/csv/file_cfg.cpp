/*
 * Binds the output file settings and turns them into the options of the file tools. The text parts
 * are checked first, then the mode is parsed, and only then are defaults filled in and the
 * extension completed. The first failure ends the conversion, so options are returned only for
 * settings that passed every check.
 */
#include "components/sinks/csv/file_cfg.h"

#include <string_view>

#include "config/fields.h"
#include "domain/enums.h"

namespace agent::components {
namespace {

/// Output files are made in the artifacts directory by joining it with name and extension, so
/// either could otherwise place a file anywhere the process may write.
Status CheckFilePart(std::string_view key, std::string_view value) {
  // Two points in a row are refused anywhere, even in "a..b"; a single one passes, as in ".csv".
  if (value.find('/') != std::string_view::npos || value.find('\0') != std::string_view::npos ||
      value.find("..") != std::string_view::npos) {
    return Err(Errorf("file {} '{}' must not contain '/', '..' or a NUL character", key, value));
  }
  return {};
}

}  // namespace

Status Bind(config::Fields& f, FileCfg& r) {
  return f("name", r.name)("ext", r.ext)
      .Member("mode", r.mode, config::kFileMode)("maxFiles", r.maxFiles)("maxAge", r.maxAge)(
          "cleanInterval", r.cleanInterval)
      .Done();
}

Result<files::FileOptions> NewFileOptions(const FileCfg& cfg) {
  AGENT_TRY(CheckFilePart("name", cfg.name));
  AGENT_TRY(CheckFilePart("ext", cfg.ext));
  // Parsing ignores letter case, so "append" matches the upper-case "APPEND" compared below.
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
  // front() needs a non-empty text, which the "csv" default above ensures. "csv" becomes ".csv",
  // while ".txt" stays as it is.
  if (options.ext.front() != '.') options.ext.insert(options.ext.begin(), '.');
  return options;
}

}  // namespace agent::components
