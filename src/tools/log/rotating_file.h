#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"

namespace agent::log {

/// The size limit used when none is given.
inline constexpr std::uint64_t kDefaultMaxLogSize = 100ULL * 1024 * 1024;

/// Where a log file lives and how its rotated copies are kept.
struct RotationOptions {
  std::filesystem::path directory;
  /// The live file's name. Rotated copies are named "<stem>-<time><ext>", for example
  /// "agent-2026-12-15T12-00-00.000.log" (and "... .log.gz" once compressed).
  std::string name;
  /// A line that would take the file past this many bytes goes to a fresh file; 0 means
  /// kDefaultMaxLogSize.
  std::uint64_t max_size = 0;
  /// Rotated copies kept, newest first; 0 keeps them all.
  std::int64_t max_backups = 0;
  /// Rotated copies last written more than this many days ago are removed; 0 keeps them all.
  std::int64_t max_age_days = 0;
  /// Gzip rotated copies.
  bool compress = false;
  /// Name rotated copies by local time instead of UTC.
  bool local_time = false;
};

/// An append-only log file that is renamed aside when the next line would exceed its size limit.
/// A background thread compresses rotated copies and removes those beyond the count and age limits.
///
/// Safe for concurrent writes. Writing never fails the caller: the first error of a run of
/// failures is reported on standard error and the data is dropped, so a full or failing disk cannot
/// stop the process. Rotation happens only between lines.
class RotatingFile {
 public:
  /// Creates the directory, opens the live file for appending and cleans old copies.
  static Result<std::unique_ptr<RotatingFile>> Open(RotationOptions options);

  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  /// Finishes pending compression and cleaning.
  ~RotatingFile() = default;

  void Write(std::string_view data);

  const std::filesystem::path& path() const { return path_; }

 private:
  /// Owns a POSIX file descriptor.
  class Descriptor {
   public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

   private:
    int fd_ = -1;
  };

  explicit RotatingFile(RotationOptions options);

  std::error_code OpenLive();
  void Rotate();
  std::filesystem::path NextBackupPath();
  void Report(std::string_view action, const std::filesystem::path& path, std::error_code ec);

  void ScheduleMill();
  void MillLoop(const std::stop_token& stop);
  void Mill();
  void Compress(const std::filesystem::path& source);

  const RotationOptions options_;
  const std::filesystem::path path_;
  const std::uint64_t max_size_ = kDefaultMaxLogSize;

  std::mutex mu_;  // guards the live file
  Descriptor fd_;
  std::uint64_t size_ = 0;
  bool at_line_start_ = true;
  std::chrono::system_clock::time_point last_backup_time_;
  /// Set after an error has been reported; cleared by the next successful write.
  std::atomic<bool> error_reported_ = false;

  std::mutex mill_mu_;
  std::condition_variable_any mill_cv_;
  bool mill_pending_ = false;
  std::jthread miller_;  // last: stops before the members it uses go away
};

/// The name of the copy of the log file `name` rotated at `time`: "<stem>-<time><ext>" with the
/// time as "2006-01-02T15-04-05.000" in UTC or in the local zone.
std::string BackupName(std::string_view name, std::chrono::system_clock::time_point time,
                       bool local_time);

}  // namespace agent::log
