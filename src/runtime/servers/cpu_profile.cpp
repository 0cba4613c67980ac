/*
 * Captures one CPU profile of the process at a time and returns its bytes. An atomic flag admits a
 * single capture, the profiler writes to a temporary file, and the file is read back once
 * profiling has stopped. Two scope guards remove the file and release the flag on success and on
 * error alike.
 */
#include "runtime/servers/cpu_profile.h"

#include <gperftools/profiler.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace agent::runtime {
namespace {

std::atomic<bool> profiling{false};

/// Clears the in-progress flag on every way out.
struct ProfilingSlot {
  ProfilingSlot() = default;
  ProfilingSlot(const ProfilingSlot&) = delete;
  ProfilingSlot& operator=(const ProfilingSlot&) = delete;
  ~ProfilingSlot() { profiling = false; }
};

/// A temporary file name, removed with this object; the profiler opens the file itself.
class TempPath {
 public:
  static Result<TempPath> Make() {
    std::string pattern = (std::filesystem::temp_directory_path() / "agent-cpu-XXXXXX").string();
    // mkstemp replaces the X's in place and creates the file, which reserves the name; the
    // descriptor itself is not needed.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return Err(Errorf("create profile file: {}", std::strerror(errno)));
    ::close(fd);
    return TempPath(std::move(pattern));
  }
  // Clears the source path so that only the new owner unlinks the file.
  TempPath(TempPath&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;
  TempPath& operator=(TempPath&&) = delete;
  ~TempPath() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempPath(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

const Error& ErrProfileInProgress() {
  static const Error error("cpu profiling already in progress");
  return error;
}

Result<std::string> CaptureCpuProfile(std::chrono::seconds duration, const Context& stop) {
  if (profiling.exchange(true)) return Err(ErrProfileInProgress());
  // Made only after the flag was won: in a refused call its destructor would clear the flag of the
  // capture still running. Declared before `file`, it is destroyed after it, so the file is gone
  // before another capture can begin.
  ProfilingSlot slot;
  AGENT_TRY_ASSIGN(auto file, TempPath::Make());
  if (ProfilerStart(file.path().c_str()) == 0) {
    return Err("start cpu profile: the profiler could not start");
  }
  (void)stop.WaitFor(duration);
  // Must precede the read, since stopping flushes the remaining samples to the file.
  ProfilerStop();
  std::ifstream in(file.path(), std::ios::binary);
  std::string profile{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return Err("read cpu profile: read failed");
  return profile;
}

}  // namespace agent::runtime
