#include "tools/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include <fmt/format.h>

#include "domain/enums.h"
#include "tools/files/cleaner.h"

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
    if (err == EEXIST && ::stat(partial.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return Err(
        fmt::format("mkdir {}: {}", partial.string(), Reason(err == EEXIST ? ENOTDIR : err)));
  }
  return {};
}

}  // namespace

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
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status OutputFile::Close() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone after close even when it reports an error, so it is never retried.
  if (::close(fd) != 0) return Err(fmt::format("close '{}': {}", path_.string(), Reason(errno)));
  return {};
}

config::FileCfg Normalize(config::FileCfg cfg) {
  if (cfg.name.empty()) cfg.name = "out";
  if (cfg.ext.empty()) cfg.ext = "csv";
  if (cfg.ext.front() != '.') cfg.ext.insert(cfg.ext.begin(), '.');
  return cfg;
}

std::string FileName(const config::FileCfg& cfg, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<microseconds>(time.time_since_epoch());
  auto secs = floor<seconds>(since_epoch);
  const auto micros = (since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{}_{:02}{:02}{:02}_{:02}{:02}{:02}.{:06}{}", cfg.name, local.tm_year % 100,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     micros, cfg.ext);
}

Result<OutputFile> OpenFile(const Context& ctx, const config::FileCfg& raw,
                            const std::filesystem::path& dir) {
  const config::FileCfg cfg = Normalize(raw);
  auto time = std::chrono::system_clock::now();

  auto mode = domain::NewFileMode(cfg.mode);
  if (!mode) {
    return Err(*domain::ErrInvalidEnumValue<domain::FileMode>(std::span(&cfg.mode, 1)));
  }
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (*mode == "APPEND") {
    flags |= O_APPEND;
  } else {
    flags |= O_TRUNC | O_EXCL;
  }
  if (*mode == "ROLLING") {
    if (auto interval = cfg.cleanInterval.ToNanoseconds(); interval.count() > 0) {
      StartCleaner(ctx, cfg, dir, interval);
    }
    AGENT_TRY(Clean(ctx, cfg, dir));
  }
  AGENT_TRY(MakeDirs(dir));

  // A name can only be taken by an open within the same microsecond; move on to the next one.
  constexpr int kAttempts = 1000;
  for (int attempt = 0;; ++attempt) {
    auto path = dir / FileName(cfg, time);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd >= 0) return OutputFile(fd, std::move(path));
    const int err = errno;
    if (err != EEXIST || attempt + 1 == kAttempts) {
      return Err(fmt::format("open file '{}': {}", path.string(), Reason(err)));
    }
    time += std::chrono::microseconds(1);
  }
}

}  // namespace agent::files
