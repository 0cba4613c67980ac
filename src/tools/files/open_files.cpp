/*
 * Keeps one process-wide count of noted descriptors per file, guarded by a mutex. NoteOpen and
 * ForgetOpen find the file's device and inode through fstat, IsOpen through stat on a path, so the
 * three meet on the same key.
 */
#include "tools/files/open_files.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace agent::files {
namespace {

using FileID = std::pair<dev_t, ino_t>;

std::optional<FileID> IDOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileID{info.st_dev, info.st_ino};
}

/// How many noted descriptors each open file has.
class OpenFiles {
 public:
  static OpenFiles& Shared() {
    static OpenFiles files;
    return files;
  }

  void Add(const FileID& id) {
    std::lock_guard lock(mu_);
    ++open_[id];
  }
  void Remove(const FileID& id) {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    // After two notes of one file, the first removal leaves a count of 1 and the second erases the
    // entry, so Contains need only test presence. An unknown id is ignored.
    if (it != open_.end() && --it->second == 0) open_.erase(it);
  }
  bool Contains(const FileID& id) {
    std::lock_guard lock(mu_);
    return open_.contains(id);
  }

 private:
  std::mutex mu_;
  std::map<FileID, int> open_;
};

}  // namespace

void NoteOpen(int fd) {
  if (auto id = IDOf(fd)) OpenFiles::Shared().Add(*id);
}

void ForgetOpen(int fd) {
  if (auto id = IDOf(fd)) OpenFiles::Shared().Remove(*id);
}

bool IsOpen(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return OpenFiles::Shared().Contains(FileID{info.st_dev, info.st_ino});
}

}  // namespace agent::files
