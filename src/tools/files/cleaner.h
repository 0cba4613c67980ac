#pragma once

#include <chrono>
#include <filesystem>

#include "base/context.h"
#include "base/error.h"
#include "tools/files/file_options.h"

namespace agent::files {

/// Deletes old output files of `cfg` in `dir`: those beyond the `maxFiles`
/// newest, or those modified more than `maxAge` calendar days ago, whichever rule deletes more,
/// oldest first. Files belong to the settings when their names start with the base name and end
/// with the extension. A file that an OutputFile of this process has open is never deleted (it
/// still counts towards the limits). A file that cannot be deleted is logged ("delete failed")
/// and skipped. A missing directory holds nothing to clean.
Status Clean(const Context& ctx, const FileOptions& cfg, const std::filesystem::path& dir);

/// Starts cleaning `dir` for `cfg` at once and then every `cfg.cleanInterval`, in a
/// thread of its own, until `ctx` ends (or the process exits). Nothing is started while a cleaner
/// with the same directory and settings is still running: every run applies the same limits, so
/// one is enough however often a sink rolls.
void StartCleaner(const Context& ctx, const FileOptions& cfg, const std::filesystem::path& dir);

}  // namespace agent::files
