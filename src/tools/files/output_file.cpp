/*
 * Names, opens, writes and closes output files over POSIX descriptors. OpenFile cleans first in
 * rolling mode, then creates the directory, then opens a file named after the current time. The
 * OutputFile it returns owns the descriptor and keeps the registry of open files in step with it.
 */
#include "tools/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "tools/files/cleaner.h"
#include "tools/files/open_files.h"

namespace agent::files {
namespace {

std::string Reason(int err) { return std::strerror(err); }

/// Creates `dir` and its missing parents with permissions 0755.
Status MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat info {};
    // A directory that already exists is fine, as "/" does at the start of an absolute path;
    // anything else in the way is reported as ENOTDIR.
    if (err == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return Err(
        fmt::format("mkdir {}: {}", partial.string(), Reason(err == EEXIST ? ENOTDIR : err)));
  }
  return {};
}

}  // namespace

OutputFile::OutputFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {
  if (fd_ >= 0) NoteOpen(fd_);
}

// The note made for the descriptor moves along with it, so NoteOpen is not called again; the
// source keeps -1 and its destructor closes nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OutputFile::~OutputFile() { (void)Close(); }

Status OutputFile::Write(std::string_view data) {
  if (fd_ < 0) return Err(fmt::format("write '{}': file is closed", path_.string()));
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fmt::format("write '{}': {}", path_.string(), Reason(errno)));
    }
    // A write may take fewer bytes than offered: if 60 of 100 are taken, the loop goes on with the
    // last 40.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutputFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // ForgetOpen identifies the file through the descriptor, so after close it could no longer find
  // the entry to count down.
  ForgetOpen(fd);
  // The descriptor is gone after close even when it reports an error, so it is never retried.
  if (::close(fd) != 0) return Err(fmt::format("close '{}': {}", path_.string(), Reason(errno)));
  return {};
}

std::string FileName(const FileOptions& options, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  // Rounding down keeps the microseconds within 0 to 999999 even before the epoch: -1 microsecond
  // becomes second -1 and 999999.
  auto secs = floor<seconds>(since_epoch);
  const auto micros = (since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{}_{:02}{:02}{:02}_{:02}{:02}{:02}.{:06}{}", options.name,
                     local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, micros, options.ext);
}

Result<OutputFile> OpenFile(const Context& ctx, const FileOptions& options,
                            const std::filesystem::path& dir) {
  auto time = std::chrono::system_clock::now();
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (options.mode == FileMode::kAppend) {
    flags |= O_APPEND;
  } else {
    // With O_EXCL a taken name fails with EEXIST, which the loop below relies on to move on.
    flags |= O_TRUNC | O_EXCL;
  }
  if (options.mode == FileMode::kRolling) {
    if (options.cleanInterval.count() > 0) StartCleaner(ctx, options, dir);
    AGENT_TRY(Clean(ctx, options, dir));
  }
  AGENT_TRY(MakeDirs(dir));

  // A name can only be taken by an open within the same microsecond; move on to the next one.
  constexpr int kAttempts = 1000;
  for (int attempt = 0;; ++attempt) {
    auto path = dir / FileName(options, time);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd >= 0) return OutputFile(fd, std::move(path));
    const int err = errno;
    // Only a taken name is worth another try; the last of the 1000 lies 999 microseconds after the
    // first.
    if (err != EEXIST || attempt + 1 == kAttempts) {
      return Err(fmt::format("open file '{}': {}", path.string(), Reason(err)));
    }
    time += std::chrono::microseconds(1);
  }
}

}  // namespace agent::files
