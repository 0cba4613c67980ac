#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tools/files/file_options.h"

// Output files of the file-writing sinks: naming, opening and cleaning of old files.
namespace agent::files {

/// Where output files go, relative to the working directory of the process.
inline constexpr std::string_view kArtifactsDir = "workdir/artifacts";

/// An open output file; closed when destroyed. Move-only. While it is open the cleaner leaves
/// it alone.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(int fd, std::filesystem::path path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool IsOpen() const { return fd_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }

  /// Writes all of `data`, or fails with "write '<path>': <reason>".
  Status Write(std::string_view data);
  /// Closes the file; closing a closed file succeeds.
  Status Close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

/// "<name>_<yymmdd>_<hhmmss>.<microseconds><ext>" in local time.
std::string FileName(const FileOptions& options, std::chrono::system_clock::time_point time);

/// Opens a new output file in `dir` as the settings' mode says. In ROLLING mode it first starts
/// the background cleaner of these settings (when `cleanInterval` is positive; it runs until
/// `ctx` ends and logs through its logger) and cleans old files once.
///
/// ROLLING and TRUNCATE never reuse an existing file: should a name be taken (two opens within
/// one microsecond), the next microsecond is tried, so rows just written are never truncated.
Result<OutputFile> OpenFile(const Context& ctx, const FileOptions& options,
                            const std::filesystem::path& dir = kArtifactsDir);

}  // namespace agent::files
