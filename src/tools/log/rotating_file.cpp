/*
 * Appends log data to a live file and, when a write would pass the size limit, renames that file
 * to a timestamped backup and opens a fresh one. Opening and rotating wake a background thread,
 * which lists the backups newest first, deletes those beyond the count or age limits and gzips the
 * rest when asked. Writers share the file state under one lock and the wake-up flag has its own,
 * so slow compression does not hold up writing. Failures go to stderr, one message until a write
 * succeeds again.
 */
#include "tools/log/rotating_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

namespace agent::log {
namespace fs = std::filesystem;
namespace {

using std::chrono::milliseconds;

/// "2006-01-02T15-04-05.000": fixed width, so names of one log sort by time.
constexpr std::size_t kStampLength = 23;

std::string FormatStamp(std::chrono::system_clock::time_point time, bool local_time) {
  // Rounding down, not toward zero, keeps the milliseconds within 0 to 999 for times before 1970
  // too.
  const auto secs = std::chrono::floor<std::chrono::seconds>(time);
  const auto millis = std::chrono::duration_cast<milliseconds>(time - secs).count();
  const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  if (local_time) {
    localtime_r(&tt, &tm);
  } else {
    gmtime_r(&tt, &tm);
  }
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
  return fmt::format("{}.{:03d}", std::string_view(buf, n), millis);
}

// Checks the shape only, digits and separators in their places, not whether the date exists.
bool IsStamp(std::string_view s) {
  if (s.size() != kStampLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (i) {
      case 4:
      case 7:
      case 13:
      case 16:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 19:
        if (c != '.') return false;
        break;
      default:
        if (c < '0' || c > '9') return false;
    }
  }
  return true;
}

constexpr std::string_view kGzipSuffix = ".gz";

struct Backup {
  fs::path path;
  fs::file_time_type written;
  bool compressed = false;
};

/// Rotated copies of `name` in `directory`, newest first.
std::vector<Backup> ListBackups(const fs::path& directory, const std::string& name) {
  const fs::path live(name);
  const std::string prefix = live.stem().string() + "-";
  const std::string ext = live.extension().string();
  std::vector<Backup> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec)) continue;
    const std::string file_name = entry.path().filename().string();
    std::string_view file = file_name;
    if (!file.starts_with(prefix)) continue;
    file.remove_prefix(prefix.size());
    // The name is peeled from both ends until only the stamp is left:
    // app-2024-01-02T03-04-05.678.log.gz loses app-, then .gz, then .log. A neighbour such as
    // app-errors.log fails the stamp test, so it is never deleted as a backup.
    const bool compressed = file.ends_with(kGzipSuffix);
    if (compressed) file.remove_suffix(kGzipSuffix.size());
    if (!file.ends_with(ext)) continue;
    file.remove_suffix(ext.size());
    if (!IsStamp(file)) continue;
    const auto written = entry.last_write_time(entry_ec);
    if (entry_ec) continue;
    backups.push_back({entry.path(), written, compressed});
  }
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) {
    // Equal write times fall back to the path, where the later stamp sorts as newer.
    if (a.written != b.written) return a.written > b.written;
    return a.path > b.path;
  });
  return backups;
}

std::error_code LastErrno() { return {errno, std::generic_category()}; }

}  // namespace

std::string BackupName(std::string_view name, std::chrono::system_clock::time_point time,
                       bool local_time) {
  const fs::path live(name);
  return fmt::format("{}-{}{}", live.stem().string(), FormatStamp(time, local_time),
                     live.extension().string());
}

RotatingFile::Descriptor& RotatingFile::Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RotatingFile::Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

RotatingFile::RotatingFile(RotationOptions options)
    : options_(std::move(options)),
      path_(options_.directory / options_.name),
      max_size_(options_.max_size == 0 ? kDefaultMaxLogSize : options_.max_size) {}

Result<std::unique_ptr<RotatingFile>> RotatingFile::Open(RotationOptions options) {
  if (options.name.empty()) return Err("log file name is empty");
  std::unique_ptr<RotatingFile> file(new RotatingFile(std::move(options)));
  std::error_code ec;
  fs::create_directories(file->options_.directory, ec);
  if (ec) {
    return Err(Errorf("create log directory '{}': {}", file->options_.directory, ec.message()));
  }
  if (ec = file->OpenLive(); ec) {
    return Err(Errorf("open log file '{}': {}", file->path_, ec.message()));
  }
  // The thread reaches the object through a plain pointer, so the object must outlive it. It
  // starts once the live file is open, so the error returns above leave no thread behind.
  file->miller_ =
      std::jthread([raw = file.get()](const std::stop_token& stop) { raw->MillLoop(stop); });
  // Applies the limits at once to backups already in the directory.
  file->ScheduleMill();
  return file;
}

std::error_code RotatingFile::OpenLive() {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return LastErrno();
  fd_ = Descriptor(fd);
  std::error_code ec;
  // What an existing file already holds counts toward the limit.
  const auto size = fs::file_size(path_, ec);
  size_ = ec ? 0 : size;
  at_line_start_ = true;
  return {};
}

void RotatingFile::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (!fd_) {
    // An earlier rotation could not reopen the file; try again rather than stay silent forever.
    if (auto ec = OpenLive(); ec) {
      Report("open", path_, ec);
      return;
    }
  }
  // Rotates only between lines, so a line written in pieces stays in one file. With a limit of 100
  // and 90 bytes written, 10 more fit and 11 rotate. An empty file is not rotated, so a single
  // write larger than the limit still goes out whole.
  if (at_line_start_ && size_ > 0 && size_ + data.size() > max_size_) Rotate();
  if (!fd_) return;
  // Noted before the loop, which consumes the data.
  const bool ends_line = data.ends_with('\n');
  while (!data.empty()) {
    const ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Report("write", path_, LastErrno());
      return;
    }
    // A write may take only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
    size_ += static_cast<std::uint64_t>(n);
  }
  at_line_start_ = ends_line;
  error_reported_ = false;
}

void RotatingFile::Rotate() {
  // Closes the live file before it is renamed; OpenLive then opens whichever file bears the live
  // name.
  fd_ = Descriptor();
  const fs::path backup = NextBackupPath();
  std::error_code ec;
  fs::rename(path_, backup, ec);
  if (ec) Report("rotate", backup, ec);  // keep appending to the live file: nothing is lost
  if (auto open_ec = OpenLive(); open_ec) {
    Report("open", path_, open_ec);
    return;
  }
  if (!ec) ScheduleMill();
}

fs::path RotatingFile::NextBackupPath() {
  // Names must not collide even when rotations follow each other within a millisecond.
  auto time = std::max(std::chrono::system_clock::now(), last_backup_time_ + milliseconds(1));
  for (;; time += milliseconds(1)) {
    const fs::path candidate =
        options_.directory / BackupName(options_.name, time, options_.local_time);
    std::error_code ec;
    // The archive name must be free as well: once a backup is compressed its plain name is gone,
    // and reusing that stamp would later overwrite the archive.
    if (!fs::exists(candidate, ec) &&
        !fs::exists(fs::path(candidate) += std::string(kGzipSuffix), ec)) {
      last_backup_time_ = time;
      return candidate;
    }
  }
}

void RotatingFile::Report(std::string_view action, const fs::path& path, std::error_code ec) {
  // Only the call that turns the flag on prints, so a lasting failure such as a full disk does not
  // flood stderr.
  if (error_reported_.exchange(true)) return;
  fmt::print(stderr, "log file: {} '{}': {}\n", action, path.string(), ec.message());
}

void RotatingFile::ScheduleMill() {
  {
    std::lock_guard lock(mill_mu_);
    // Set under the lock so that the wake-up cannot fall between the thread's check and its sleep.
    // Several requests before the thread wakes merge into one pass.
    mill_pending_ = true;
  }
  mill_cv_.notify_one();
}

void RotatingFile::MillLoop(const std::stop_token& stop) {
  std::unique_lock lock(mill_mu_);
  while (true) {
    // A stop request also ends this wait, but a pending pass is still run before the loop returns.
    mill_cv_.wait(lock, stop, [this] { return mill_pending_; });
    if (!mill_pending_) return;  // stop requested and nothing left to do
    // Cleared before the pass, so that a rotation during it asks for another one. The lock is
    // released meanwhile because Rotate needs it to schedule.
    mill_pending_ = false;
    lock.unlock();
    Mill();
    lock.lock();
  }
}

void RotatingFile::Mill() {
  const auto backups = ListBackups(options_.directory, options_.name);
  const auto oldest_kept =
      fs::file_time_type::clock::now() - std::chrono::days(options_.max_age_days);
  std::int64_t kept = 0;
  for (const auto& backup : backups) {
    // The list is newest first, so the count spares the newest: with a maximum of 3 and five
    // backups, the last two go. A limit of 0 turns that check off.
    const bool too_many = options_.max_backups > 0 && kept >= options_.max_backups;
    const bool too_old = options_.max_age_days > 0 && backup.written < oldest_kept;
    if (too_many || too_old) {
      std::error_code ec;
      fs::remove(backup.path, ec);
      if (ec) Report("remove", backup.path, ec);
      continue;
    }
    ++kept;
    if (options_.compress && !backup.compressed) Compress(backup.path);
  }
}

void RotatingFile::Compress(const fs::path& source) {
  const fs::path target = fs::path(source) += std::string(kGzipSuffix);
  // Written under a name no listing matches, so a half-written archive is never taken for a copy.
  const fs::path partial = fs::path(target) += ".partial";
  std::ifstream in(source, std::ios::binary);
  gzFile out = gzopen(partial.c_str(), "wb");
  if (!in || out == nullptr) {
    if (out != nullptr) gzclose(out);
    Report("compress", source, LastErrno());
    return;
  }
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto n = static_cast<unsigned>(in.gcount());
    if (n > 0) ok = gzwrite(out, buffer.data(), n) == static_cast<int>(n);
  }
  ok = ok && !in.bad();
  // Closing flushes the remaining compressed data, so its result counts too. It stands first in
  // the expression so that the file is closed even after an earlier failure.
  ok = gzclose(out) == Z_OK && ok;
  std::error_code ec;
  if (ok) {
    // The archive keeps the copy's age, which is what age-based removal looks at.
    const auto written = fs::last_write_time(source, ec);
    if (!ec) fs::last_write_time(partial, written, ec);
    // The source is removed only after the finished archive has its final name, so a failure at an
    // earlier step leaves the plain backup in place.
    if (!ec) fs::rename(partial, target, ec);
    if (!ec) fs::remove(source, ec);
  }
  if (!ok || ec) {
    Report("compress", source, ec ? ec : std::make_error_code(std::errc::io_error));
    fs::remove(partial, ec);
  }
}

}  // namespace agent::log
